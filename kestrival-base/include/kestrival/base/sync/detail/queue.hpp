// The shared queue behind mpsc and bounded channels.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/detail/ring.hpp"
#include "kestrival/base/sync/detail/select_source.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/sync/work_count.hpp"

namespace kestrival::sync::detail {

template <class T>
struct QueueCore {
  QueueCore(std::size_t cap, std::shared_ptr<WorkCount> counted)
      : capacity(cap), work(std::move(counted)) {}

  std::mutex mutex;
  GrowingRing<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WakerList receivers;        // the receiver waiting for an item
  WakerList senders_waiting;  // bounded senders waiting for room
  // Counts each value from its send until the receiver asks for the next one; none: uncounted.
  const std::shared_ptr<WorkCount> work;
};

// Sender bookkeeping shared by both channel kinds: copies count as further senders.
template <class T>
class QueueSenderBase {
 public:
  QueueSenderBase(const QueueSenderBase& other) : core_(other.core_) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  QueueSenderBase(QueueSenderBase&&) noexcept = default;
  QueueSenderBase& operator=(QueueSenderBase other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~QueueSenderBase() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    if (--core_->senders == 0) core_->receivers.wake_all();
  }

  // True once the receiver is gone (or this sender was moved from): every send fails from then on.
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 protected:
  explicit QueueSenderBase(std::shared_ptr<QueueCore<T>> core) : core_(std::move(core)) {}

  // With the lock held and the receiver alive.
  void push_locked(T&& value, bool wake = true) {
    core_->items.push_back(std::move(value));
    if (core_->work) core_->work->add();
    if (wake) core_->receivers.wake_all();
  }

  std::shared_ptr<QueueCore<T>> core_;
};

// The receiving end of mpsc and bounded channels; one per channel (move-only).
// Destroying it drops every queued value at once (outside the channel's lock). A moved-from
// receiver reports Closed. On a counted channel, the values it took stay in flight until it next
// calls recv() (it is done with them when it waits for more) or is destroyed.
template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<QueueCore<T>> core) : core_(std::move(core)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver other) noexcept {
    std::swap(core_, other.core_);
    std::swap(held_, other.held_);
    return *this;
  }
  ~QueueReceiver() {
    if (!core_) return;
    GrowingRing<T> dropped;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    dropped.swap(core_->items);
    held_ += dropped.size();
    release_held_locked();
    core_->senders_waiting.wake_all();
    // `dropped` is destroyed after the lock is released (declared first).
  }

  // The next value; Closed once every sender is gone and the queue is drained; TimedOut at ctx's
  // deadline. Throws Cancelled when ctx is stopped.
  Result<T, RecvError> recv(const Context& ctx) {
    if (!core_) return fail(RecvError::Closed);
    std::unique_lock lock(core_->mutex);
    release_held_locked();
    const auto status =
        wait_locked(ctx, Clock::never(), lock, core_->receivers, [&] { return ready_locked(); });
    if (status == WaitStatus::TimedOut) return fail(RecvError::TimedOut);
    if (core_->items.empty()) return fail(RecvError::Closed);
    return pop_locked();
  }

  // The next value without waiting; Empty while senders may still send.
  Result<T, TryRecvError> try_recv() {
    if (!core_) return fail(TryRecvError::Closed);
    std::lock_guard lock(core_->mutex);
    if (!core_->items.empty()) return pop_locked();
    return fail(core_->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty);
  }

 private:
  friend struct SelectAccess;

  bool ready_locked() const { return !core_->items.empty() || core_->senders == 0; }

  void release_held_locked() {
    if (held_ > 0 && core_->work) core_->work->done(held_);
    held_ = 0;
  }

  T pop_locked() {
    T value = std::move(core_->items.front());
    core_->items.pop_front();
    ++held_;
    core_->senders_waiting.wake_all();
    return value;
  }

  detail::WaitPoint wait_point() const { return {core_->mutex, core_->receivers}; }

  std::shared_ptr<QueueCore<T>> core_;
  std::size_t held_ = 0;  // values taken since the last recv(), still in flight
};

}  // namespace kestrival::sync::detail
