// Waiting for something another thread or process does, where no event can be waited for.
#pragma once

#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <utility>

#include "kestrival/testkit/wait_limit.hpp"

namespace testing {
class AssertionResult;
}  // namespace testing

namespace kestrival::testkit {

// The outcome of a wait: true once the condition held. In an assertion a wait that gave up says
// where it waited and for how long, beside the condition's text that the assertion shows.
//   ASSERT_TRUE(testkit::eventually([&] { return server.requests().size() == 2; }));
class Waited {
 public:
  Waited(bool held, std::string gave_up) : held_(held), gave_up_(std::move(gave_up)) {}
  operator bool() const { return held_; }  // NOLINT(google-explicit-constructor): used as a bool
  operator ::testing::AssertionResult() const;  // NOLINT(google-explicit-constructor)

 private:
  bool held_;
  std::string gave_up_;
};

// Polls `condition` every few milliseconds until it holds; false when `limit` (real time) passed
// first.
[[nodiscard]] Waited eventually(const std::function<bool()>& condition,
                                std::chrono::milliseconds limit = kWaitLimit,
                                std::source_location where = std::source_location::current());

}  // namespace kestrival::testkit
