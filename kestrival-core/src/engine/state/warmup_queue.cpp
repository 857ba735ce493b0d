#include "kestrival/core/engine/state/warmup_queue.hpp"

#include <utility>

namespace kestrival::core::engine {

bool WarmupQueue::offer() {
  std::lock_guard lock(mutex_);
  queued_ = true;
  return !std::exchange(running_, true);
}

bool WarmupQueue::take() {
  std::lock_guard lock(mutex_);
  // Ended under the same lock as offer() looks, so a warm-up offered later starts a new task.
  if (!queued_) running_ = false;
  return std::exchange(queued_, false);
}

void WarmupQueue::withdraw() {
  std::lock_guard lock(mutex_);
  queued_ = false;
}

void WarmupQueue::abandon() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

}  // namespace kestrival::core::engine
