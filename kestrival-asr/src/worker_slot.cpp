/*
 * Gives one slot to one holder at a time, in order of arrival. lock() queues a ticket and waits
 * until the slot is free and that ticket is at the front; the Guard it returns gives the slot back
 * when destroyed.
 */
#include "kestrival/asr/worker_slot.hpp"

#include <algorithm>

namespace kestrival::asr {

// The moved-from guard is left with null, so the slot is released once.
WorkerSlot::Guard::Guard(Guard&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), rank_(std::move(other.rank_)) {}

WorkerSlot::Guard::~Guard() {
  if (slot_ != nullptr) slot_->release();
  rank_.reset();
}

std::optional<WorkerSlot::Guard> WorkerSlot::lock(const sync::Context& ctx) {
  auto rank = sync::debug::acquire_rank(sync::LockRank::WorkerSlot, this, true);
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  // A waiter that leaves (deadline, stop) gives its place up and lets the next one look.
  struct Leave {
    WorkerSlot& slot;
    std::uint64_t ticket;
    bool served = false;
    ~Leave() {
      if (served) return;
      std::erase(slot.queue_, ticket);
      slot.wakers_.wake_all();
    }
  } leave{*this, ticket};
  auto status = sync::detail::wait_locked(ctx, sync::Clock::never(), lock, wakers_,
                                          [&] { return !held_ && queue_.front() == ticket; });
  if (status != sync::WaitStatus::Ready) return std::nullopt;
  queue_.pop_front();
  leave.served = true;
  held_ = true;
  return Guard(*this, std::move(rank));
}

std::optional<WorkerSlot::Guard> WorkerSlot::try_lock() {
  auto rank = sync::debug::acquire_rank(sync::LockRank::WorkerSlot, this, false);
  std::lock_guard lock(mutex_);
  // Refuses while others queue, even if the slot is free, so it cannot overtake a waiter.
  if (held_ || !queue_.empty()) return std::nullopt;
  held_ = true;
  return Guard(*this, std::move(rank));
}

void WorkerSlot::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  // Wakes all of them, since only the front ticket may proceed and a single wake could reach
  // another.
  wakers_.wake_all();
}

}  // namespace kestrival::asr
