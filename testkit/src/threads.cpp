/*
 * Supports tests that use threads: it checks that none are left running, makes a context limited
 * by the system clock, and runs a MainThread loop on a thread of its own. The MainThreadRunner
 * constructor returns only after the loop object exists, so stop() can rely on main_.
 */
#include "kestrival/testkit/threads.hpp"

#include <future>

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

MainThreadRunner::MainThreadRunner() {
  std::promise<void> made;
  auto ready = made.get_future();
  thread_ = std::thread([this, &made] {
    main_ = std::make_unique<sync::MainThread>();  // made here, so that this thread owns it
    sync::MainThread& loop = *main_;
    made.set_value();
    loop.run();
  });
  ready.get();
  id_ = thread_.get_id();
}

MainThreadRunner::~MainThreadRunner() {
  stop();
}

void MainThreadRunner::stop() {
  main_->quit();
  // The destructor calls stop() too, and joining a thread twice would throw.
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrival::testkit
