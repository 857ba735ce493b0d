#include "kestrival/testkit/eventually.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrival::testkit {
namespace {

using namespace std::chrono_literals;

// A wait that gives up says, in the assertion that reports it, where it waited and how long; one
// whose condition held says nothing more.
TEST(Eventually, AWaitThatGivesUpSaysWhereAndHowLongItWaited) {
  const int line = __LINE__ + 1;
  const ::testing::AssertionResult gave_up = eventually([] { return false; }, 20ms);
  EXPECT_FALSE(gave_up);
  EXPECT_THAT(gave_up.message(), ::testing::EndsWith(fmt::format(
                                     "eventually_test.cpp:{} did not hold within 20 ms", line)));

  int polls = 0;
  const auto held = eventually([&] { return ++polls == 3; });
  EXPECT_TRUE(held);
  EXPECT_EQ(::testing::AssertionResult(held).message(), "");
}

}  // namespace
}  // namespace kestrival::testkit
