// The local model's warm-up queue: one task at a time, later asks collapsing into one.
#include "kestrival/core/engine/state/warmup_queue.hpp"

#include <gtest/gtest.h>

namespace kestrival::core::engine {
namespace {

TEST(WarmupQueue, OffersWhileATaskRunsCollapseIntoOneMore) {
  WarmupQueue queue;
  EXPECT_TRUE(queue.offer());  // no task: the caller starts one
  ASSERT_TRUE(queue.take());
  for (int asks = 2; asks <= 5; ++asks)
    EXPECT_FALSE(queue.offer());  // the running task takes them
  EXPECT_TRUE(queue.take());
  EXPECT_FALSE(queue.take());  // the turn ends
  EXPECT_TRUE(queue.offer());  // so the next offer starts a task again
}

TEST(WarmupQueue, AnAbandonedTurnLetsTheNextOfferStartATask) {
  WarmupQueue queue;
  EXPECT_TRUE(queue.offer());
  queue.abandon();  // the task never started
  EXPECT_TRUE(queue.offer());
  EXPECT_TRUE(queue.take());
}

TEST(WarmupQueue, AWithdrawnWarmUpIsNotTaken) {
  WarmupQueue queue;
  EXPECT_TRUE(queue.offer());
  ASSERT_TRUE(queue.take());
  EXPECT_FALSE(queue.offer());
  queue.withdraw();
  EXPECT_FALSE(queue.take());  // nothing waits: the turn ends
  EXPECT_TRUE(queue.offer());
  queue.withdraw();  // before the task took it
  EXPECT_FALSE(queue.take());
}

}  // namespace
}  // namespace kestrival::core::engine
