/*
 * Checks how a task ends, by abort or by a stopped scope, how it runs on once its handle is
 * dropped, and how its thread is named. Bodies report through channels: a value shows how far a
 * body got, and Closed shows that its captured sender is gone. Sleeps inside tasks run on the
 * fixture's manual clock, so a test waits for the expected number of waiters before it moves the
 * clock or aborts.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <string>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::sync {
namespace {

using namespace std::chrono_literals;
using testkit::real_time_limit;

using TaskFixture = testkit::ManualClockTest;
using sync_task = TaskFixture;

// Reports through a channel when it is destroyed, i.e. when unwinding reaches it.
struct Cleanup {
  mpsc::Sender<std::string> report;
  ~Cleanup() { (void)report.send("cleaned up"); }
};

TEST_F(sync_task, AbortedTaskWaitThrowsAtOnceAndDestructorsRun) {
  auto [report_tx, report_rx] = mpsc::channel<std::string>();
  // idle_tx stays alive and silent, so the receive can end neither with a value nor with Closed.
  auto [idle_tx, idle_rx] = mpsc::channel<int>();
  // The body gets a copy of the sender, so the test's own has to go too before the channel can
  // report Closed.
  auto task = Task::spawn("session", root, [&, tx = report_tx](const Context& ctx) mutable {
    Cleanup cleanup{tx};
    (void)idle_rx.recv(ctx);  // no deadline: only the abort ends it
    (void)tx.send("wait returned");
  });
  ASSERT_TRUE(task.has_value());
  { auto drop = std::move(report_tx); }
  // Without this the abort could come before the receive, and the test would not show that a wait
  // already blocked is ended.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(task->is_finished());

  task->abort();
  EXPECT_EQ(*report_rx.recv(real_time_limit()), "cleaned up");
  EXPECT_EQ(report_rx.recv(real_time_limit()).error(), RecvError::Closed)
      << "nothing after the wait ran, and the body's captures are gone";
  EXPECT_TRUE(task->join(real_time_limit()));
  EXPECT_TRUE(task->is_finished());
  EXPECT_FALSE(root.stopped()) << "abort stops the task's own scope only";
  task->abort();  // harmless once ended
}

TEST_F(sync_task, TaskOfAStoppedScopeThrowsOnItsFirstWait) {
  const Context scope = root.child();
  scope.stop();
  auto [tx, rx] = mpsc::channel<std::string>();
  auto task = Task::spawn("late", scope, [tx = std::move(tx)](const Context& ctx) mutable {
    (void)tx.send("started");
    (void)sleep_for(ctx, 1h);
    (void)tx.send("slept");
  });
  EXPECT_EQ(*rx.recv(real_time_limit()), "started");
  // The body owned the only sender, so Closed right after the first value shows that "slept" was
  // not sent.
  EXPECT_EQ(rx.recv(real_time_limit()).error(), RecvError::Closed);
  EXPECT_EQ(clock.waiters(), 0u) << "it never blocked";
  EXPECT_TRUE(task->join(real_time_limit()));
}

TEST_F(sync_task, JoinForGivesUpAtItsLimit) {
  auto target = Task::spawn("target", root, [](const Context& ctx) { (void)sleep_for(ctx, 1h); });
  auto joined =
      testkit::run_in_task(root, [&](const Context& ctx) { return target->join_for(ctx, 3s); });
  // Both the hour's sleep and the 3 s limit must be waiting, or the limit could be counted from a
  // clock already advanced.
  ASSERT_TRUE(clock.wait_for_waiters(2));
  clock.advance(2999ms);
  EXPECT_EQ(clock.waiters(), 2u);
  // Makes 3000 ms in all: the limit is reached, while the target still has 3597 s to sleep.
  clock.advance(1ms);
  EXPECT_EQ(*joined.recv(real_time_limit()), false);
  EXPECT_FALSE(target->is_finished());
  target->abort();
  EXPECT_TRUE(target->join(real_time_limit()));
}

TEST_F(sync_task, DroppedHandleDetachesAndTheThreadRunsOn) {
  auto [tx, rx] = mpsc::channel<int>();
  const Context scope = root.child();
  {
    auto task = Task::spawn("detached", scope, [tx = std::move(tx)](const Context& ctx) mutable {
      (void)sleep_for(ctx, 1s);
      (void)tx.send(1);
      sleep_for(ctx, 1h);
    });
    ASSERT_TRUE(clock.wait_for_waiters(1));
  }
  clock.advance(1s);
  EXPECT_EQ(*rx.recv(real_time_limit()), 1) << "still running after its handle was dropped";
  // The body's second sleep keeps its thread alive while the list is taken.
  const auto live = live_threads();
  EXPECT_NE(std::find(live.begin(), live.end(), "detached"), live.end());
  scope.stop();  // the parent scope still reaches it
}

TEST(sync_task_name, CutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string given;
    std::string cut;
  };
  // "kestrival-" is 10 bytes and each Han character 3, so the second one would end at byte 16 and
  // goes whole, leaving 13.
  const Case cases[] = {
      {"short", "kestrival", "kestrival"},
      {"exactly 15", "abcdefghijklmno", "abcdefghijklmno"},
      {"long ascii", "kestrival-corebluetooth", "kestrival-coreb"},
      {"three-byte character across the cut", "kestrival-语音", "kestrival-语"},
      {"character ending at byte 15", "abcdefghijkl语", "abcdefghijkl语"},
      {"two-byte character across the cut", "abcdefghijklmné", "abcdefghijklmn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thread_name(c.given), c.cut);
  }
}

TEST_F(sync_task, ThreadCarriesTheCutNameAndIsListedByFullName) {
  auto [tx, rx] = oneshot::channel<std::string>();
  auto task =
      Task::spawn("kestrival-corebluetooth", root, [tx = std::move(tx)](const Context&) mutable {
        // Room for 15 bytes and the closing nul.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        auto live = live_threads();
        const bool listed =
            std::find(live.begin(), live.end(), "kestrival-corebluetooth") != live.end();
        (void)std::move(tx).send(std::string(name) + (listed ? " listed" : ""));
      });
  EXPECT_EQ(*rx.recv(real_time_limit()), "kestrival-coreb listed");
  EXPECT_TRUE(task->join(real_time_limit()));
}

}  // namespace
}  // namespace kestrival::sync
