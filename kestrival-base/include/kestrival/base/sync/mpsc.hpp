// mpsc: an unbounded multi-producer, single-consumer queue.
//
//   auto [tx, rx] = sync::mpsc::channel<Event>();
//   tx.send(event);            // never blocks; fails (value handed back) once rx is gone
//   tx.send_quietly(event);    // as send, but leaves a waiting receiver asleep
//   auto next = rx.recv(ctx);  // value | RecvError::Closed | RecvError::TimedOut
//
// Senders are copyable (each copy is one more sender); the channel closes for the receiver when
// the last sender is destroyed and the queue is drained. The receiver is move-only; destroying it
// drops the queued values. Any end may be used and destroyed on any thread; a moved-from end is a
// closed one (sends fail with Closed, receives report Closed).
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include "kestrival/base/sync/detail/queue.hpp"

namespace kestrival::sync::mpsc {

template <class T>
class Sender : public detail::QueueSenderBase<T> {
 public:
  explicit Sender(std::shared_ptr<detail::QueueCore<T>> core)
      : detail::QueueSenderBase<T>(std::move(core)) {}

  // Queues `value`; SendFailure::Closed (with the value) when the receiver is gone.
  Result<void, SendError<T>> send(T value) { return queue(std::move(value), true); }

  // As send, without waking a receiver that waits: it takes the value, in its place in the
  // queue, when a later send() wakes it or when it next looks. Waking a sleeping thread costs
  // the sender a system call; a value that nobody needs at once can wait for the next one.
  Result<void, SendError<T>> send_quietly(T value) { return queue(std::move(value), false); }

 private:
  Result<void, SendError<T>> queue(T value, bool wake) {
    if (!this->core_) return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    std::lock_guard lock(this->core_->mutex);
    if (!this->core_->receiver_alive)
      return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    this->push_locked(std::move(value), wake);
    return {};
  }
};

template <class T>
using Receiver = detail::QueueReceiver<T>;

// With `work`, each value counts in it from its send until the receiver asks for the next one
// (see WorkCount).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::shared_ptr<WorkCount> work = nullptr) {
  auto core = std::make_shared<detail::QueueCore<T>>(std::numeric_limits<std::size_t>::max(),
                                                     std::move(work));
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kestrival::sync::mpsc
