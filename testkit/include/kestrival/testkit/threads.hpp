// Thread helpers for tests of code built on kestrival::sync: the live-thread check and a way to
// run a blocking call in the background while the test drives a ManualClock.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/main_thread.hpp"
#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/testkit/wait_limit.hpp"

namespace kestrival::testkit {

// Succeeds once no sync thread (task, pool worker, timer) is live, waiting at most `limit` in
// real time for threads that are winding down; the failure names the threads still running.
//   EXPECT_TRUE(testkit::no_live_threads());
[[nodiscard]] ::testing::AssertionResult no_live_threads(
    std::chrono::milliseconds limit = kWaitLimit);

// Every thread started in its scope asks for more stack than the address space holds, so
// starting one fails.
class ThreadStartsFail {
 public:
  ThreadStartsFail() {
    EXPECT_EQ(::pthread_getattr_default_np(&saved_), 0);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    EXPECT_EQ(::pthread_attr_setstacksize(&huge, std::size_t{1} << 46), 0);
    EXPECT_EQ(::pthread_setattr_default_np(&huge), 0);
    ::pthread_attr_destroy(&huge);
  }
  ~ThreadStartsFail() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }
  ThreadStartsFail(const ThreadStartsFail&) = delete;
  ThreadStartsFail& operator=(const ThreadStartsFail&) = delete;

 private:
  pthread_attr_t saved_;
};

// A test on a ManualClock with a root context on it; every thread the test started must have
// ended when it finishes.
//   using sync_timer = testkit::ManualClockTest;
//   TEST_F(sync_timer, FiresWhenDue) { ...; clock.advance(5s); ... }
struct ManualClockTest : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(no_live_threads()); }

  sync::ManualClock clock;
  sync::Context root{clock};
};

// A context on the system clock with a real-time limit, for the test thread's own waits on
// results that other threads produce: a fault then fails the test instead of hanging it.
sync::Context real_time_limit(std::chrono::seconds limit = kWaitLimit);

// Runs `body(ctx)` on a task (a child of `parent`) and delivers its result on the returned
// receiver; the receiver sees OneshotError::Dropped when the body ended by Cancelled. The task
// handle is dropped: the thread runs on its own and shows in the live-thread check.
//   auto got = testkit::run_in_task(root, [&](const sync::Context& ctx) { return rx.recv(ctx); });
//   clock.wait_for_waiters(1); clock.advance(5s); auto result = got.recv(real_time_limit());
template <class F>
auto run_in_task(const sync::Context& parent, F body)
    -> sync::oneshot::Receiver<std::invoke_result_t<F&, const sync::Context&>> {
  using R = std::invoke_result_t<F&, const sync::Context&>;
  auto [tx, rx] = sync::oneshot::channel<R>();
  auto task = sync::Task::spawn(
      "testkit-task", parent,
      [body = std::move(body), tx = std::move(tx)](const sync::Context& ctx) mutable {
        (void)std::move(tx).send(body(ctx));
      });
  if (!task) ADD_FAILURE() << "cannot start a task: " << task.error().message();
  return std::move(rx);
}

// A thread of its own that owns a sync::MainThread and runs it, standing in for the desktop's
// event loop. The destructor quits the loop and joins the thread; work still queued is dropped.
class MainThreadRunner {
 public:
  MainThreadRunner();  // returns once the loop's MainThread exists
  ~MainThreadRunner();
  MainThreadRunner(const MainThreadRunner&) = delete;
  MainThreadRunner& operator=(const MainThreadRunner&) = delete;

  sync::MainThread& main() { return *main_; }
  // Ends the loop and joins its thread, keeping the MainThread: what is queued or posted later
  // is dropped uncalled, so nothing the functions use is touched any more. For a fixture's
  // teardown, before what the functions use goes; the destructor does it too.
  void stop();
  std::thread::id thread_id() const { return id_; }

 private:
  std::unique_ptr<sync::MainThread> main_;
  std::thread::id id_;
  std::thread thread_;
};

}  // namespace kestrival::testkit
