// The local model's warm-up queue: one task at a time, later settings collapsing into one.
#include "kestrival/core/engine/state/warmup_queue.hpp"

#include <gtest/gtest.h>

namespace kestrival::core::engine {
namespace {

asr::AsrConfig with_threads(std::size_t threads) {
  asr::AsrConfig settings;
  settings.threads = threads;
  return settings;
}

TEST(WarmupQueue, OffersWhileATaskRunsCollapseIntoTheLatest) {
  WarmupQueue queue;
  EXPECT_TRUE(queue.offer(with_threads(1)));  // no task: the caller starts one
  ASSERT_EQ(queue.take(), with_threads(1));
  for (std::size_t threads = 2; threads <= 5; ++threads)
    EXPECT_FALSE(queue.offer(with_threads(threads)));  // the running task takes them
  EXPECT_EQ(queue.take(), with_threads(5));
  EXPECT_EQ(queue.take(), std::nullopt);      // the turn ends
  EXPECT_TRUE(queue.offer(with_threads(6)));  // so the next offer starts a task again
}

TEST(WarmupQueue, AnAbandonedTurnLetsTheNextOfferStartATask) {
  WarmupQueue queue;
  EXPECT_TRUE(queue.offer(with_threads(1)));
  queue.abandon();  // the task never started
  EXPECT_TRUE(queue.offer(with_threads(2)));
  EXPECT_EQ(queue.take(), with_threads(2));
}

}  // namespace
}  // namespace kestrival::core::engine
