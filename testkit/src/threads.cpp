#include "kestrival/testkit/threads.hpp"

#include "kestrival/base/sync/threads.hpp"

namespace kestrival::testkit {

::testing::AssertionResult no_live_threads(std::chrono::milliseconds limit) {
  if (sync::wait_no_live_threads(limit)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "threads still running:";
  for (const auto& name : sync::live_threads())
    failure << " \"" << name << "\"";
  return failure;
}

sync::Context real_time_limit(std::chrono::seconds limit) {
  return sync::Context(sync::system_clock()).child(limit);
}

}  // namespace kestrival::testkit
