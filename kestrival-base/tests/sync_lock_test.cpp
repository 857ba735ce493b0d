/*
 * Exercises OpLock, StateLock and RankedMutex: how a wait for an OpLock ends, and which nestings
 * the lock checks let through. Waits run in tasks on a manual clock, and the test thread lets a
 * task register as a waiter before it advances time, stops a scope or releases a guard. Forbidden
 * nestings run as death tests, which match the abort text, while permitted ones run in the test
 * process itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/threads.hpp"

// Every test binary runs with the lock checks (kestrival-lock-checks); the death tests below see
// that the checking build of the lock code is the one linked.
#ifndef KESTRIVAL_DEBUG_CHECKS
#error "test binaries are built with the lock checks"
#endif

namespace kestrival::sync {
namespace {

using namespace std::chrono_literals;
using testkit::real_time_limit;

using LockFixture = testkit::ManualClockTest;
using sync_op_lock = LockFixture;
using sync_lock_order = LockFixture;
using sync_lock_orderDeathTest = LockFixture;

TEST_F(sync_op_lock, TryLockAndStopAwareLock) {
  OpLock lock;
  auto guard = lock.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(lock.try_lock().has_value());
  // The lock has no rank given, and its own holder asks again here: the result is empty, whereas
  // the ranked `ota` in OutOfOrderLockAborts aborts.
  EXPECT_FALSE(lock.lock(root.child(0s)).has_value()) << "a passed deadline is a plain result";

  auto times_out = testkit::run_in_task(
      root, [&](const Context& ctx) { return lock.lock(ctx.child(1s)).has_value(); });
  // The task computes its 1 s deadline from the manual clock. Advancing before it waits could put
  // that deadline after the only advance, and the wait would not end.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(1s);
  EXPECT_FALSE(*times_out.recv(real_time_limit()));

  const Context scope = root.child();
  auto cancelled =
      testkit::run_in_task(scope, [&](const Context& ctx) { return lock.lock(ctx).has_value(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  scope.stop();
  // A stop throws Cancelled out of lock(), so the task ends without sending a result; a timeout,
  // as above, sends false.
  EXPECT_EQ(cancelled.recv(real_time_limit()).error(), OneshotError::Dropped);
  EXPECT_TRUE(lock.is_locked());
}

// The guard travels to another thread and is released there; the waiter then gets the lock.
TEST_F(sync_op_lock, GuardReleasedOnAnotherThreadWakesTheWaiter) {
  auto lock = std::make_unique<OpLock>();
  auto guard = lock->try_lock();
  ASSERT_TRUE(guard.has_value());
  auto waiter =
      testkit::run_in_task(root, [&](const Context& ctx) { return lock->lock(ctx).has_value(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  // The guard moves into the task, so reset() unlocks on a thread that never took the lock.
  auto releaser = testkit::run_in_task(root, [g = std::move(*guard)](const Context&) mutable {
    g.reset();
    return true;
  });
  EXPECT_TRUE(*releaser.recv(real_time_limit()));
  EXPECT_TRUE(*waiter.recv(real_time_limit()));

  // The waiter's guard was a temporary of its return expression, gone before the result was sent,
  // so even a zero timeout finds the lock free.
  auto held = lock->lock(root.child(0s));
  EXPECT_TRUE(held.has_value()) << "the waiter released its guard when its task ended";
  lock.reset();  // a guard may outlive its lock
}

TEST_F(sync_lock_order, RankTable) {
  struct Case {
    LockRank held;
    LockRank taken;
    bool allowed;
  };
  const Case cases[] = {
      {LockRank::FirmwareUpdate, LockRank::Ota, true},
      {LockRank::FirmwareUpdate, LockRank::State, true},
      {LockRank::Ota, LockRank::Connection, true},
      {LockRank::Configuration, LockRank::HidMonitor, true},
      {LockRank::Configuration, LockRank::Connection, true},
      {LockRank::HidMonitor, LockRank::State, true},
      {LockRank::WorkerSlot, LockRank::Probe, true},
      {LockRank::Ota, LockRank::FirmwareUpdate, false},
      {LockRank::State, LockRank::Connection, false},
      {LockRank::Connection, LockRank::Configuration, false},
      {LockRank::Probe, LockRank::WorkerSlot, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(display(c.held)) + " then " + std::string(display(c.taken)));
    EXPECT_EQ(ranked_before(c.held, c.taken), c.allowed);
  }
  // The order is partial: Configuration comes before both of these, yet neither comes before the
  // other. A false result therefore does not mean that the reverse order is allowed.
  EXPECT_FALSE(ranked_before(LockRank::HidMonitor, LockRank::Connection)) << "unordered pair";
  EXPECT_FALSE(ranked_before(LockRank::Connection, LockRank::HidMonitor)) << "unordered pair";
}

TEST_F(sync_lock_orderDeathTest, WaitUnderAStateLockAborts) {
  // The threadsafe style starts the test binary anew for each death statement and reruns this test
  // up to it, so the setup above a statement must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StateLock state;
  // With a value already queued, neither wait below would need to block; holding the state lock is
  // enough to abort. The death statements run in a child process, so the value is still there for
  // the last recv.
  auto [tx, rx] = mpsc::channel<int>();
  (void)tx.send(1);
  EXPECT_DEATH(
      {
        std::shared_lock read(state);
        (void)rx.recv(root);
      },
      "sync wait while a state lock is held");
  EXPECT_DEATH(
      {
        std::unique_lock write(state);
        (void)select(root, rx);
      },
      "sync wait while a state lock is held");
  { std::unique_lock write(state); }
  EXPECT_EQ(*rx.recv(root), 1) << "waiting after the state lock is released is fine";
}

TEST_F(sync_lock_orderDeathTest, OutOfOrderLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex connection(LockRank::Connection);
  StateLock state;
  OpLock firmware(LockRank::FirmwareUpdate);
  OpLock ota(LockRank::Ota);
  EXPECT_DEATH(
      {
        std::shared_lock read(state);
        std::lock_guard hold(connection);
      },
      "lock taken out of rank order: connection while holding state");
  // A guard from try_lock() counts as held for the order check just like one from lock(). The
  // message names the lock being taken first, then the one held.
  EXPECT_DEATH(
      {
        auto held = ota.try_lock();
        auto before = firmware.lock(root);
      },
      "lock taken out of rank order: firmware update while holding OTA");
  EXPECT_DEATH(
      {
        auto held = ota.lock(root);
        auto again = ota.lock(root);
      },
      "lock taken again by its holder: OTA");
  // Shared holds are no exception: a second one by the same thread aborts too.
  EXPECT_DEATH(
      {
        std::shared_lock read(state);
        std::shared_lock again(state);
      },
      "lock taken again by its holder: state");
}

TEST_F(sync_lock_order, InOrderAndReleasedLocksPass) {
  OpLock firmware(LockRank::FirmwareUpdate);
  OpLock ota(LockRank::Ota);
  RankedMutex connection(LockRank::Connection);
  StateLock state;
  {
    auto f = firmware.lock(root);
    auto o = ota.lock(root);
    EXPECT_FALSE(ota.try_lock().has_value()) << "trying a held lock again just fails";
    std::lock_guard c(connection);
    // Equal ranks may nest when the locks are different objects; only taking the same object again
    // is refused.
    RankedMutex other_connection(LockRank::Connection);
    std::lock_guard same_rank(other_connection);
    std::shared_lock s(state);
  }
  // An OTA guard released on another thread no longer counts for this one.
  auto o = ota.try_lock();
  ASSERT_TRUE(o.has_value());
  auto released = testkit::run_in_task(root, [g = std::move(*o)](const Context&) mutable {
    g.reset();
    return true;
  });
  EXPECT_TRUE(*released.recv(real_time_limit()));
  // FirmwareUpdate ranks before Ota, so taking it now would be out of order if the released guard
  // still counted for this thread.
  EXPECT_TRUE(firmware.try_lock().has_value());
}

}  // namespace
}  // namespace kestrival::sync
