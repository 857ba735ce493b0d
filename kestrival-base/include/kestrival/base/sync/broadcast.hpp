// broadcast: every receiver gets every value, within a fixed capacity.
//
//   auto [tx, rx] = sync::broadcast::channel<Event>(256);
//   tx.send(event);              // number of receivers, or Closed (value handed back) when none
//   auto rx2 = tx.subscribe();   // sees values sent from now on
//   rx.recv(ctx);                // value | Lagged(n) | Closed | TimedOut
//
// The channel keeps the last `capacity` values, in a ring allocated when the channel is made, so
// sending allocates nothing beyond what copying a value does. A value stays only while a receiver
// has yet to take it: the last receiver to take it (or to go) frees it, so a channel whose
// receivers keep up holds no value however large. A receiver that fell further behind
// gets BroadcastError{Lagged, n} once, n being the number of values it skipped, and then continues
// with the oldest value still kept. Closed comes after the last sender is gone and the receiver
// has seen everything. Values are copied out to each receiver. Senders are copyable, receivers
// move-only; any end may be used and destroyed on any thread. A moved-from end is a closed one:
// sends fail with Closed, receives report Closed, subscribe() gives a closed receiver.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/detail/select_source.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync::broadcast {

namespace detail {
template <class T>
struct Core {
  explicit Core(std::size_t cap) : capacity(cap), ring(cap), pending(cap, 0) {}

  std::mutex mutex;
  const std::size_t capacity;
  // The values numbered [next_seq - kept, next_seq); value n sits in ring[n % capacity], empty
  // once no receiver is left to take it.
  std::vector<std::optional<T>> ring;
  // For each kept value, the receivers that have yet to take it.
  std::vector<std::size_t> pending;
  std::size_t kept = 0;
  std::uint64_t next_seq = 0;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  sync::detail::WakerList waiting;

  std::uint64_t oldest_seq() const { return next_seq - kept; }
  std::size_t slot(std::uint64_t seq) const { return static_cast<std::size_t>(seq % capacity); }
  // One receiver less waits for each kept value from `from` on; those it was the last for go
  // into `freed`, to be destroyed outside the lock.
  void release_from(std::uint64_t from, std::vector<T>& freed) {
    for (std::uint64_t seq = std::max(from, oldest_seq()); seq < next_seq; ++seq) {
      if (--pending[slot(seq)] == 0 && ring[slot(seq)]) {
        freed.push_back(std::move(*ring[slot(seq)]));
        ring[slot(seq)].reset();
      }
    }
  }
};
}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver(std::shared_ptr<detail::Core<T>> core, std::uint64_t next)
      : core_(std::move(core)), next_(next) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(core_, other.core_);
    std::swap(next_, other.next_);
    return *this;
  }
  ~Receiver() {
    if (!core_) return;
    std::vector<T> freed;  // destroyed after the lock is released
    std::lock_guard lock(core_->mutex);
    --core_->receivers;
    core_->release_from(next_, freed);
  }

  // Throws Cancelled when ctx is stopped.
  Result<T, BroadcastError> recv(const Context& ctx) {
    if (!core_) return fail(BroadcastError{BroadcastError::Kind::Closed});
    std::unique_lock lock(core_->mutex);
    const auto status = sync::detail::wait_locked(ctx, Clock::never(), lock, core_->waiting,
                                                  [&] { return ready_locked(); });
    if (status == WaitStatus::TimedOut) return fail(BroadcastError{BroadcastError::Kind::TimedOut});
    return take_locked();
  }

  // As recv, without waiting: Empty when nothing new is there and senders are still alive.
  Result<T, BroadcastError> try_recv() {
    if (!core_) return fail(BroadcastError{BroadcastError::Kind::Closed});
    std::lock_guard lock(core_->mutex);
    if (!ready_locked()) return fail(BroadcastError{BroadcastError::Kind::Empty});
    return take_locked();
  }

 private:
  friend struct sync::detail::SelectAccess;

  // With the lock held and ready_locked() true.
  Result<T, BroadcastError> take_locked() {
    auto& core = *core_;
    if (next_ < core.oldest_seq()) {
      const std::uint64_t missed = core.oldest_seq() - next_;
      next_ = core.oldest_seq();
      return fail(BroadcastError{BroadcastError::Kind::Lagged, missed});
    }
    if (next_ == core.next_seq) return fail(BroadcastError{BroadcastError::Kind::Closed});
    const std::size_t slot = core.slot(next_++);
    // The last receiver to take a value takes it out of the ring instead of a copy.
    if (--core.pending[slot] > 0) return *core.ring[slot];
    T value = std::move(*core.ring[slot]);
    core.ring[slot].reset();
    return value;
  }

  bool ready_locked() const { return next_ < core_->next_seq || core_->senders == 0; }
  sync::detail::WaitPoint wait_point() const { return {core_->mutex, core_->waiting}; }

  std::shared_ptr<detail::Core<T>> core_;
  std::uint64_t next_;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
  Sender(const Sender& other) : core_(other.core_) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    if (--core_->senders == 0) core_->waiting.wake_all();
  }

  // Keeps `value` for every receiver; returns how many there are. With none, nothing is kept and
  // SendFailure::Closed hands the value back.
  Result<std::size_t, SendError<T>> send(T value) {
    if (!core_) return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    std::optional<T> evicted;  // destroyed after the lock is released
    std::lock_guard lock(core_->mutex);
    if (core_->receivers == 0) return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    const std::size_t at = core_->slot(core_->next_seq);
    auto& slot = core_->ring[at];
    if (core_->kept == core_->capacity) {
      evicted.swap(slot);
    } else {
      ++core_->kept;
    }
    slot.emplace(std::move(value));
    core_->pending[at] = core_->receivers;
    ++core_->next_seq;
    core_->waiting.wake_all();
    return core_->receivers;
  }

  // A new receiver that sees the values sent after this call.
  Receiver<T> subscribe() const {
    if (!core_) return Receiver<T>(nullptr, 0);
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
    return Receiver<T>(core_, core_->next_seq);
  }

  std::size_t receiver_count() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

// Throws std::invalid_argument for a capacity of 0: such a channel could keep no value.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("broadcast channel capacity must be at least 1");
  auto core = std::make_shared<detail::Core<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core, 0)};
}

}  // namespace kestrival::sync::broadcast
