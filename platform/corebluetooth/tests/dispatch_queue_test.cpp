/*
 * Checks that a dispatch queue runs its tasks in submission order on its own thread, and that the
 * queue may be released from inside one of its tasks. Both tests wait on a oneshot channel that a
 * task completes, and the fixture then requires that no thread is left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "kestrival/base/sync/oneshot.hpp"
#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::platform::corebluetooth {
namespace {

struct DispatchQueueTest : ::testing::Test {
  // Runs after the test body's locals are destroyed, so a queue held by the body has been released
  // by then.
  void TearDown() override { EXPECT_TRUE(testkit::no_live_threads()); }
};

TEST_F(DispatchQueueTest, RunsTasksOneAtATimeInOrderOnItsOwnThread) {
  auto queue = DispatchQueue::create("kestrival.test.queue");
  ASSERT_TRUE(queue);
  EXPECT_FALSE(queue->is_current());
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  bool overlapped = false;
  bool on_queue = true;
  for (int i = 0; i < 200; ++i) {
    queue->async([&, i] {
      // fetch_add returns the count before the increment, so anything but 0 means another task is
      // still between its two counter updates.
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::lock_guard lock(mutex);
      order.push_back(i);
      on_queue = on_queue && queue->is_current();
      inside.fetch_sub(1);
    });
  }
  auto [tx, rx] = sync::oneshot::channel<int>();
  // Queued after the 200 tasks, so on an ordered queue its message means they have finished.
  queue->async([tx = std::move(tx)]() mutable { (void)std::move(tx).send(1); });
  ASSERT_TRUE(rx.recv(testkit::real_time_limit()).has_value());
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(on_queue);
}

TEST_F(DispatchQueueTest, TheLastReferenceMayGoInsideOneOfItsTasks) {
  auto queue = DispatchQueue::create("kestrival.test.self");
  ASSERT_TRUE(queue);
  auto [tx, rx] = sync::oneshot::channel<int>();
  // Taken before the move into the lambda leaves `queue` empty.
  auto* raw = queue.get();
  raw->async(
      [held = std::move(queue), tx = std::move(tx)]() mutable { (void)std::move(tx).send(1); });
  ASSERT_TRUE(rx.recv(testkit::real_time_limit()).has_value());
  // The task, and with it the queue's last reference, is destroyed on the queue's thread,
  // which then ends by itself (checked by TearDown).
}

}  // namespace
}  // namespace kestrival::platform::corebluetooth
