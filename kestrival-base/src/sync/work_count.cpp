#include "kestrival/base/sync/work_count.hpp"

namespace kestrival::sync {

void WorkCount::add(std::size_t pieces) noexcept {
  count_.fetch_add(pieces);
}

void WorkCount::done(std::size_t pieces) noexcept {
  if (count_.fetch_sub(pieces) != pieces || waiting_.load() == 0) return;
  // Under the mutex, so that a waiter between its look and its wait cannot miss the wake-up.
  std::lock_guard lock(mutex_);
  none_.notify_all();
}

std::size_t WorkCount::in_flight() const noexcept {
  return count_.load();
}

bool WorkCount::wait_none(std::chrono::steady_clock::time_point until) const {
  waiting_.fetch_add(1);
  std::unique_lock lock(mutex_);
  const bool none = none_.wait_until(lock, until, [&] { return count_.load() == 0; });
  waiting_.fetch_sub(1);
  return none;
}

}  // namespace kestrival::sync
