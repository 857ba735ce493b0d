/*
 * Loads the Xlib table and checks each listed function pointer for null.
 */
#include "xlib.hpp"

#include <gtest/gtest.h>

namespace kestrival::platform::x11 {
namespace {

TEST(Xlib, EveryListedFunctionIsBound) {
  const auto& table = load_xlib();
  // Stops here on failure, since the checks below dereference the table.
  ASSERT_TRUE(table) << table.error();
#define KESTRIVAL_EXPECT_BOUND(library, field, function) \
  EXPECT_NE(table->field, nullptr) << #function;
  KESTRIVAL_XLIB_FUNCTIONS(KESTRIVAL_EXPECT_BOUND)
#undef KESTRIVAL_EXPECT_BOUND
}

}  // namespace
}  // namespace kestrival::platform::x11
