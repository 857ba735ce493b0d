#include "kestrival/platform/clipboard/in_memory_fake.hpp"

#include <gtest/gtest.h>

namespace kestrival::platform {
namespace {

// What it holds is in the port's contract (clipboard_contract_test.cpp).
TEST(InMemoryClipboard, FailsAsToldKeepingWhatItHeld) {
  InMemoryClipboard clipboard;
  EXPECT_EQ(clipboard.content(), std::nullopt);
  ASSERT_TRUE(clipboard.set_text("一"));
  clipboard.fail_with("no pasteboard");
  auto failed = clipboard.set_text("二");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no pasteboard");
  EXPECT_EQ(clipboard.content(), "一");
  EXPECT_EQ(clipboard.sets(), 2u);
}

}  // namespace
}  // namespace kestrival::platform
