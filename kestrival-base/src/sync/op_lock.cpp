/*
 * A lock owned by a movable Guard, not by a thread, so it can be released on a different thread
 * from the one that took it. The locked flag and the waiters sit in a State shared by the lock and
 * its guards, which lets a guard outlive its OpLock. The mutex inside only protects the flag and
 * the list; it is not held for as long as the guard is.
 */
#include "kestrival/base/sync/op_lock.hpp"

namespace kestrival::sync {

struct OpLock::Guard::State {
  std::mutex mutex;
  bool locked = false;
  detail::WakerList waiting;
};

OpLock::Guard::Guard(std::shared_ptr<State> state, debug::RankHold rank)
    : state_(std::move(state)), rank_(std::move(rank)) {}

OpLock::Guard& OpLock::Guard::operator=(Guard&& other) noexcept {
  reset();
  state_ = std::move(other.state_);
  rank_ = std::move(other.rank_);
  return *this;
}

void OpLock::Guard::reset() {
  // A guard that was moved from or already reset has no state, so each hold is released once.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->locked = false;
    state_->waiting.wake_all();
  }
  // Done after the block above: this may be the last reference, and the mutex must be unlocked
  // before it is destroyed.
  state_.reset();
  rank_.reset();
}

OpLock::OpLock() : state_(std::make_shared<Guard::State>()) {}

OpLock::OpLock(LockRank rank) : state_(std::make_shared<Guard::State>()), rank_(rank) {}

debug::RankHold OpLock::check_rank(bool blocking) const {
  return rank_ ? debug::acquire_rank(*rank_, state_.get(), blocking) : debug::RankHold();
}

std::optional<OpLock::Guard> OpLock::try_lock() {
  // If the lock turns out to be taken, this hold ends with the function and its rank entry
  // expires.
  auto rank = check_rank(false);
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_, std::move(rank));
}

// The order is checked before blocking: a wrong order is reported, not deadlocked on.
std::optional<OpLock::Guard> OpLock::lock(const Context& ctx) {
  auto rank = check_rank(true);
  std::unique_lock lock(state_->mutex);
  const auto status = detail::wait_locked(ctx, Clock::never(), lock, state_->waiting,
                                          [&] { return !state_->locked; });
  if (status == WaitStatus::TimedOut) return std::nullopt;
  state_->locked = true;
  return Guard(state_, std::move(rank));
}

bool OpLock::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

}  // namespace kestrival::sync
