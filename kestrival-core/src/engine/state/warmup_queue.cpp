#include "kestrival/core/engine/state/warmup_queue.hpp"

#include <utility>

namespace kestrival::core::engine {

bool WarmupQueue::offer(asr::AsrConfig settings) {
  std::lock_guard lock(mutex_);
  next_ = std::move(settings);
  return !std::exchange(running_, true);
}

std::optional<asr::AsrConfig> WarmupQueue::take() {
  std::lock_guard lock(mutex_);
  // Ended under the same lock as offer() looks, so settings offered later start a new task.
  if (!next_) running_ = false;
  return std::exchange(next_, std::nullopt);
}

void WarmupQueue::abandon() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

}  // namespace kestrival::core::engine
