/*
 * Checks the two kinds of failure the xclip backend reports: xclip running and failing, and xclip
 * not being found at all.
 */
#include "kestrival/platform/clipboard/xclip.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::platform {
namespace {

// What any clipboard holds is in the port's contract (clipboard_contract_test.cpp).
class XclipClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testkit::Xvfb::start(why);
    // A fatal failure here makes the framework skip the test body, so server_ is not null there.
    ASSERT_TRUE(server_) << why;
  }

  std::unique_ptr<testkit::Xvfb> server_;
};

TEST_F(XclipClipboardTest, FailuresCarryXclipsOwnText) {
  XclipClipboard no_display(":" + std::to_string(65000));
  auto result = no_display.set_text("text");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("xclip failed (exit status: 1): ")) << result.error();

  testkit::TempDir empty;
  testkit::ScopedEnv env;
  // Changed only now, as the first half needs to find xclip; a PATH holding just an empty folder
  // makes the start itself fail.
  env.set("PATH", empty.path().string());
  result = XclipClipboard(server_->display()).set_text("text");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot run xclip: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrival::platform
