#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::sync {
namespace {

using namespace std::chrono_literals;

using testkit::real_time_limit;

using ContextFixture = testkit::ManualClockTest;
using sync_context = ContextFixture;

TEST_F(sync_context, ChildDeadlineIsTheEarlierOne) {
  struct Case {
    const char* name;
    std::optional<Clock::duration> parent;
    std::optional<Clock::duration> child;
    Clock::duration remaining;
  };
  const Case cases[] = {
      {"no deadlines", std::nullopt, std::nullopt, Clock::duration::max()},
      {"parent only", 5s, std::nullopt, 5s},
      {"child only", std::nullopt, 3s, 3s},
      {"child earlier", 5s, 3s, 3s},
      {"parent earlier", 2s, 3s, 2s},
      {"zero timeout", std::nullopt, 0s, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Context parent = c.parent ? root.child(*c.parent) : root.child();
    const Context child = c.child ? parent.child(*c.child) : parent.child();
    EXPECT_EQ(child.remaining(), c.remaining);
    EXPECT_EQ(child.expired(), c.remaining == 0s);
  }
}

TEST_F(sync_context, DeadlineFollowsTheClock) {
  const Context ctx = root.child(2s);
  clock.advance(1500ms);
  EXPECT_EQ(ctx.remaining(), 500ms);
  EXPECT_FALSE(ctx.expired());
  clock.advance(500ms);
  EXPECT_TRUE(ctx.expired());
  EXPECT_EQ(ctx.remaining(), 0s);
  EXPECT_EQ(sleep_for(root, 0s), WaitStatus::Ready);
  EXPECT_EQ(sleep_for(root.child(0s), 1s), WaitStatus::TimedOut) << "the scope ends first";
  EXPECT_EQ(sleep_until(root.child(1s), clock.now()), WaitStatus::Ready);
  // A huge timeout saturates instead of wrapping into the past.
  EXPECT_EQ(root.child(Clock::duration::max()).deadline(), Clock::never());
}

TEST_F(sync_context, StopReachesDescendantsOnly) {
  const Context parent = root.child();
  const Context child = parent.child(1s);
  const Context sibling = root.child();
  child.stop();
  EXPECT_TRUE(child.stopped());
  EXPECT_FALSE(parent.stopped());
  parent.stop();
  EXPECT_TRUE(parent.stopped());
  EXPECT_FALSE(root.stopped());
  EXPECT_FALSE(sibling.stopped());
  EXPECT_TRUE(parent.child().stopped()) << "a child of a stopped scope starts stopped";
  const Context copy = sibling;
  copy.stop();
  EXPECT_TRUE(sibling.stopped()) << "copies share one scope";
  EXPECT_THROW(sibling.throw_if_stopped(), Cancelled);
}

// Three sleepers due at 1 s, 2 s and 3 s report through `woken` when their sleep ends.
TEST_F(sync_context, AdvanceWakesExactlyTheDueWaits) {
  auto [woken_tx, woken_rx] = mpsc::channel<int>();
  std::vector<Task> sleepers;
  for (int seconds = 1; seconds <= 3; ++seconds) {
    sleepers.push_back(
        *Task::spawn("sleeper", root, [seconds, tx = woken_tx](const Context& ctx) mutable {
          EXPECT_EQ(sleep_for(ctx, std::chrono::seconds(seconds)), WaitStatus::Ready);
          (void)tx.send(seconds);
        }));
  }
  ASSERT_TRUE(clock.wait_for_waiters(3));

  clock.advance(1999ms);
  EXPECT_EQ(clock.waiters(), 2u) << "due at exactly 1 s";
  clock.advance(1ms);
  EXPECT_EQ(clock.waiters(), 1u) << "a deadline equal to now is due";
  std::set<int> got{*woken_rx.recv(real_time_limit()), *woken_rx.recv(real_time_limit())};
  EXPECT_EQ(got, (std::set<int>{1, 2}));
  EXPECT_EQ(woken_rx.try_recv().error(), TryRecvError::Empty);

  clock.advance(1s);
  EXPECT_EQ(*woken_rx.recv(real_time_limit()), 3);
  for (auto& s : sleepers)
    EXPECT_TRUE(s.join(real_time_limit()));
}

// A wait that a channel, a stop or a descriptor has woken is no longer counted, even while its
// thread has not run yet; the worker here then blocks outside any clock until the gate opens.
TEST_F(sync_context, WokenWaitsNoLongerCountAsWaiters) {
  struct Case {
    const char* name;
    std::function<void(mpsc::Sender<int>&, const Context&, int fd)> wake;
  };
  const Case cases[] = {
      {"a value", [](mpsc::Sender<int>& tx, const Context&, int) { (void)tx.send(1); }},
      {"a stop", [](mpsc::Sender<int>&, const Context& scope, int) { scope.stop(); }},
      {"a readable descriptor",
       [](mpsc::Sender<int>&, const Context&, int fd) { EXPECT_EQ(::write(fd, "x", 1), 1); }},
  };
  for (int round = 0; round < 20; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto [tx, rx] = mpsc::channel<int>();
      std::array<int, 2> fds{};
      ASSERT_EQ(::pipe(fds.data()), 0);
      auto [gate_tx, gate_rx] = oneshot::channel<int>();
      const Context scope = root.child();
      auto done = testkit::run_in_task(scope, [&](const Context& ctx) {
        try {
          (void)select(ctx, rx, Readable{fds[0]});
        } catch (const Cancelled&) {
        }
        return gate_rx.recv(real_time_limit()).has_value();
      });
      ASSERT_TRUE(clock.wait_for_waiters(1));
      c.wake(tx, scope, fds[1]);
      EXPECT_EQ(clock.waiters(), 0u);
      EXPECT_FALSE(clock.wait_for_waiters(1, 0ms));
      (void)std::move(gate_tx).send(1);
      EXPECT_TRUE(done.recv(real_time_limit()).value_or(false));
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }
}

TEST_F(sync_context, StopWakesABlockedWaitWithCancelled) {
  auto [report_tx, report_rx] = mpsc::channel<std::string>();
  auto [never_tx, never_rx] = mpsc::channel<int>();
  const Context scope = root.child();
  auto task = Task::spawn("waiter", scope, [&, tx = report_tx](const Context& ctx) mutable {
    try {
      (void)never_rx.recv(ctx);
      (void)tx.send("returned");
    } catch (const Cancelled&) {
      (void)tx.send("cancelled");
    }
  });
  ASSERT_TRUE(task.has_value());
  ASSERT_TRUE(clock.wait_for_waiters(1));
  scope.stop();
  EXPECT_EQ(*report_rx.recv(real_time_limit()), "cancelled");
  EXPECT_TRUE(task->join(real_time_limit()));
  EXPECT_EQ(clock.waiters(), 0u);
}

// A stop that lands after a wait's first check but before it has registered for stops still
// ends the wait at once; the predicate runs in exactly that window. The wait has no deadline, so
// a missed stop would leave it parked for good.
TEST_F(sync_context, StopDuringWaitSetupIsNotMissed) {
  auto ended = testkit::run_in_task(root, [](const Context& ctx) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    detail::WakerList nobody;
    return detail::wait_locked(ctx, Clock::never(), lock, nobody, [&] {
      ctx.stop();
      return false;
    });
  });
  EXPECT_EQ(ended.recv(real_time_limit()).error(), OneshotError::Dropped)
      << "Dropped: the wait threw Cancelled";
}

// A wait that timed out has taken itself off every list: stopping its scope afterwards and
// advancing the clock touch nothing (the sanitizer builds would report a stale waiter).
TEST_F(sync_context, TimedOutWaitLeavesNothingBehind) {
  auto [tx, rx] = mpsc::channel<int>();
  const Context scope = root.child();
  auto status = std::make_shared<std::optional<RecvError>>();
  auto task = Task::spawn("timing-out", scope, [&, status](const Context& ctx) {
    *status = rx.recv(ctx.child(5s)).error();
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(4s);
  EXPECT_EQ(clock.waiters(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(task->join(real_time_limit()));
  EXPECT_EQ(*status, RecvError::TimedOut);
  scope.stop();
  clock.advance(1h);
  EXPECT_TRUE(tx.send(1).has_value());
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(sync_context_system_clock, ShortDeadlinePassesInRealTime) {
  const Context ctx = Context(system_clock()).child(1ms);
  auto [tx, rx] = mpsc::channel<int>();
  EXPECT_EQ(rx.recv(ctx).error(), RecvError::TimedOut);
  EXPECT_TRUE(ctx.expired());
}

}  // namespace
}  // namespace kestrival::sync
