/*
 * Polls a condition with 5 ms pauses until it holds or the limit passes, and converts the outcome
 * to a gtest assertion result.
 */
#include "kestrival/testkit/eventually.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace kestrival::testkit {

Waited::operator ::testing::AssertionResult() const {
  return held_ ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << gave_up_;
}

Waited eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                  std::source_location where) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition runs before the clock is read, so even a zero limit checks it once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) {
      return {false, fmt::format("the condition waited for at {}:{} did not hold within {} ms",
                                 where.file_name(), where.line(), limit.count())};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {true, {}};
}

}  // namespace kestrival::testkit
