// The live-thread check: did every thread started through kestrival::sync end?
#pragma once

#include <gtest/gtest.h>

#include <chrono>

namespace kestrival::testkit {

// Succeeds once no sync thread (task, pool worker, timer) is live, waiting at most `limit` in
// real time for threads that are winding down; the failure names the threads still running.
//   EXPECT_TRUE(testkit::no_live_threads());
[[nodiscard]] ::testing::AssertionResult no_live_threads(
    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kestrival::testkit
