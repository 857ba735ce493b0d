// The worker slot's lock: waiters are served in arrival order, and one that gives up leaves the
// line without holding up the others.
#include "kestrival/asr/worker_slot.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "kestrival/base/sync/errors.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::asr {
namespace {

using namespace std::chrono_literals;
using WorkerSlotTest = testkit::ManualClockTest;

TEST_F(WorkerSlotTest, ServesWaitersInArrivalOrder) {
  WorkerSlot slot;
  std::mutex mutex;
  std::vector<int> order;
  auto held = slot.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(slot.try_lock());

  std::vector<sync::Task> waiters;
  for (int i = 0; i < 4; ++i) {
    auto task = sync::Task::spawn("slot-waiter", root, [&, i](const sync::Context& ctx) {
      auto guard = slot.lock(ctx);
      std::lock_guard lock(mutex);
      order.push_back(guard ? i : -1);
    });
    ASSERT_TRUE(task);
    waiters.push_back(std::move(*task));
    // Each one is in line before the next arrives.
    ASSERT_TRUE(clock.wait_for_waiters(static_cast<std::size_t>(i) + 1));
  }
  waiters[1].abort();  // gives its place up while waiting
  ASSERT_TRUE(waiters[1].join(testkit::real_time_limit()));
  EXPECT_FALSE(slot.try_lock());  // others still wait: no cutting in

  held.reset();
  for (auto& waiter : waiters)
    ASSERT_TRUE(waiter.join(testkit::real_time_limit()));
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
  EXPECT_TRUE(slot.try_lock());
}

TEST_F(WorkerSlotTest, DeadlineEndsTheWait) {
  WorkerSlot slot;
  auto held = slot.lock(root);
  ASSERT_TRUE(held);
  auto got = testkit::run_in_task(
      root, [&](const sync::Context& ctx) { return slot.lock(ctx.child(5s)).has_value(); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(5s);
  auto result = got.recv(testkit::real_time_limit());
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  held.reset();
  EXPECT_TRUE(slot.try_lock());
}

}  // namespace
}  // namespace kestrival::asr
