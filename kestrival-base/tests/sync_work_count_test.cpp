#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kestrival/base/sync.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::sync {
namespace {

using namespace std::chrono_literals;
using testkit::real_time_limit;

using sync_work_count = testkit::ManualClockTest;

std::chrono::steady_clock::time_point soon() {
  return std::chrono::steady_clock::now() + 20s;
}

std::chrono::steady_clock::time_point already() {
  return std::chrono::steady_clock::now();
}

// A value is in flight from its send until the receiver asks for the next one, however it was
// taken; a receiver that goes lets go of what it held and of what was still queued.
TEST_F(sync_work_count, AChannelsValueCountsUntilTheReceiverAsksForTheNext) {
  auto work = std::make_shared<WorkCount>();
  auto [tx, rx] = mpsc::channel<int>(work);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send_quietly(2));
  EXPECT_EQ(work->in_flight(), 2u);
  EXPECT_EQ(*rx.recv(root), 1);
  EXPECT_EQ(work->in_flight(), 2u) << "the first is being handled";
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  EXPECT_EQ(work->in_flight(), 2u) << "a look that found nothing is no wait for more";
  EXPECT_FALSE(work->wait_none(already()));
  EXPECT_EQ(rx.recv(root.child(0s)).error(), RecvError::TimedOut);
  EXPECT_EQ(work->in_flight(), 0u);
  EXPECT_TRUE(work->wait_none(already()));

  ASSERT_TRUE(tx.send(3));
  ASSERT_TRUE(tx.send(4));
  EXPECT_EQ(*rx.recv(root), 3);
  { auto gone = std::move(rx); }
  EXPECT_EQ(work->in_flight(), 0u);
  EXPECT_FALSE(tx.send(5)) << "nothing is counted for a value the channel refuses";
  EXPECT_EQ(work->in_flight(), 0u);
}

// A waiter wakes when the last piece is done, not before.
TEST_F(sync_work_count, AWaiterWakesWhenTheLastPieceIsDone) {
  auto work = std::make_shared<WorkCount>();
  auto [tx, rx] = mpsc::channel<int>(work);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  auto waiter = std::async(std::launch::async, [&] { return work->wait_none(soon()); });
  EXPECT_EQ(*rx.recv(root), 1);
  EXPECT_EQ(*rx.recv(root), 2);
  EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "the second is being handled";
  EXPECT_EQ(rx.recv(root.child(0s)).error(), RecvError::TimedOut);
  EXPECT_TRUE(waiter.get());
}

// A job is in flight from its submission until it has run, also when its waiter gave up.
TEST_F(sync_work_count, APoolsJobCountsFromItsSubmissionUntilItHasRun) {
  auto pool = *BlockingPool::start(1, "kestrival-blocking");
  std::promise<void> release;
  auto job = pool->spawn_blocking([gate = release.get_future()]() mutable { gate.wait(); });
  auto queued = pool->spawn_blocking([] { return 7; });
  EXPECT_EQ(pool->work_count()->in_flight(), 2u);
  EXPECT_FALSE(job.wait(root.child(0s)));
  EXPECT_FALSE(pool->work_count()->wait_none(already()));
  release.set_value();
  EXPECT_TRUE(pool->work_count()->wait_none(soon()));
  EXPECT_EQ(*queued.wait(root.child(0s)), 7);
}

// A timer's function counts from the moment it is due until it has run; one not yet due is no
// work in flight.
TEST_F(sync_work_count, ATimerCountsOnceDueUntilItsFunctionHasRun) {
  auto work = std::make_shared<WorkCount>();
  auto service = TimerService::start(clock, "kestrival-timer", work);
  ASSERT_TRUE(service.has_value());
  auto& timers = **service;
  std::promise<void> release;
  auto [ran_tx, ran_rx] = oneshot::channel<int>();
  (void)timers.call_after(1s, [gate = release.get_future(), tx = std::move(ran_tx)]() mutable {
    gate.wait();
    (void)std::move(tx).send(1);
  });
  EXPECT_TRUE(timers.due_none());
  EXPECT_EQ(work->in_flight(), 0u);
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 1s));
  clock.advance(1s);
  // Due: not yet taken, or taken and running; never neither (looked at in this order).
  EXPECT_FALSE(timers.due_none() && work->in_flight() == 0u);
  release.set_value();
  EXPECT_EQ(*ran_rx.recv(real_time_limit()), 1);
  EXPECT_TRUE(work->wait_none(soon()));
  EXPECT_TRUE(timers.due_none());
}

// wait_for_deadline sees exactly the wait of that deadline, and none once it was woken.
TEST_F(sync_work_count, AManualClockShowsTheWaitOfADeadline) {
  const auto at = clock.now() + 50ms;
  auto sleeper =
      testkit::run_in_task(root, [&](const Context& ctx) { return sleep_for(ctx, 50ms); });
  ASSERT_TRUE(clock.wait_for_deadline(at));
  EXPECT_FALSE(clock.wait_for_deadline(at + 1ms, 0ms));
  clock.advance(50ms);
  EXPECT_EQ(*sleeper.recv(real_time_limit()), WaitStatus::Ready);
  EXPECT_FALSE(clock.wait_for_deadline(at, 0ms));
}

}  // namespace
}  // namespace kestrival::sync
