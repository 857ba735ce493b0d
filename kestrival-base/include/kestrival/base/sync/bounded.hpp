// bounded: a multi-producer, single-consumer queue holding at most `capacity` values.
//
//   auto [tx, rx] = sync::bounded::channel<Request>(4);
//   tx.try_send(req);   // SendFailure::Full ("no available capacity") / Closed ("channel closed")
//   tx.send(ctx, req);  // waits for room: Closed / TimedOut; throws Cancelled when stopped
//   rx.recv(ctx);       // as mpsc
//
// Destroying the receiver destroys every queued value at once, so reply senders inside them close
// and their waiters wake. Thread rules as in mpsc.hpp.
#pragma once

#include <stdexcept>
#include <utility>

#include "kestrival/base/sync/detail/queue.hpp"

namespace kestrival::sync::bounded {

template <class T>
class Sender : public detail::QueueSenderBase<T> {
 public:
  explicit Sender(std::shared_ptr<detail::QueueCore<T>> core)
      : detail::QueueSenderBase<T>(std::move(core)) {}

  // Queues `value` without waiting; on failure the value is handed back.
  Result<void, SendError<T>> try_send(T value) {
    if (!this->core_) return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    std::lock_guard lock(this->core_->mutex);
    if (!this->core_->receiver_alive)
      return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    if (this->core_->items.size() >= this->core_->capacity) {
      return fail(SendError<T>{SendFailure::Full, std::move(value)});
    }
    this->push_locked(std::move(value));
    return {};
  }

  // Queues `value`, waiting for room until ctx's deadline (SendFailure::TimedOut).
  Result<void, SendError<T>> send(const Context& ctx, T value) {
    if (!this->core_) return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    auto& core = *this->core_;
    std::unique_lock lock(core.mutex);
    const auto status = detail::wait_locked(ctx, Clock::never(), lock, core.senders_waiting, [&] {
      return !core.receiver_alive || core.items.size() < core.capacity;
    });
    if (!core.receiver_alive) return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    if (status == WaitStatus::TimedOut) {
      return fail(SendError<T>{SendFailure::TimedOut, std::move(value)});
    }
    this->push_locked(std::move(value));
    return {};
  }
};

template <class T>
using Receiver = detail::QueueReceiver<T>;

// Throws std::invalid_argument for a capacity of 0: such a channel could never take a value.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("bounded channel capacity must be at least 1");
  auto core = std::make_shared<detail::QueueCore<T>>(capacity, nullptr);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kestrival::sync::bounded
