// oneshot: a single value from one sender to one receiver; a reply channel.
//
//   auto [reply_tx, reply_rx] = sync::oneshot::channel<Reply>();
//   std::move(reply_tx).send(reply);     // fails (value handed back) once the receiver is gone
//   auto reply = reply_rx.recv(ctx);     // value | OneshotError::Dropped | OneshotError::TimedOut
//
// A sender destroyed without sending, or whose send failed, wakes the receiver with Dropped,
// distinct from a time-out. The sender sees a receiver that gave up (close()) or was destroyed:
// is_closed(), closed(ctx). Both ends are move-only and may be used and destroyed on any thread.
// A moved-from end is a closed one: its sends fail with Closed, its receives report Dropped
// (Closed from try_recv), and select finds it ready.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/detail/select_source.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync::oneshot {

namespace detail {
template <class T>
struct Core {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;  // false once sent, failed or destroyed
  bool receiver_alive = true;
  sync::detail::WakerList receiver_waiting;
  sync::detail::WakerList sender_waiting;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->sender_alive = false;
    core_->receiver_waiting.wake_all();
  }

  // Delivers `value` and uses the sender up; SendFailure::Closed when the receiver is gone.
  Result<void, SendError<T>> send(T value) && {
    auto core = std::move(core_);
    if (!core) return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    std::lock_guard lock(core->mutex);
    core->sender_alive = false;
    // A receiver that closed may still be waiting: it learns here that nothing will come.
    core->receiver_waiting.wake_all();
    if (!core->receiver_alive) return fail(SendError<T>{SendFailure::Closed, std::move(value)});
    core->value.emplace(std::move(value));
    return {};
  }

  // True once the receiver gave up or was destroyed.
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

  // Waits until the receiver gives up or is destroyed: Ready, or TimedOut at ctx's deadline.
  WaitStatus closed(const Context& ctx) {
    if (!core_) return WaitStatus::Ready;
    std::unique_lock lock(core_->mutex);
    return sync::detail::wait_locked(ctx, Clock::never(), lock, core_->sender_waiting,
                                     [&] { return !core_->receiver_alive; });
  }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Receiver() {
    if (core_) close();
  }

  // The value (taken out; a second recv reports Dropped), Dropped when the sender went away
  // unsent, TimedOut at ctx's deadline. Throws Cancelled when ctx is stopped.
  Result<T, OneshotError> recv(const Context& ctx) {
    if (!core_) return fail(OneshotError::Dropped);
    std::unique_lock lock(core_->mutex);
    const auto status = sync::detail::wait_locked(
        ctx, Clock::never(), lock, core_->receiver_waiting, [&] { return ready_locked(); });
    if (core_->value) return take_locked();
    return fail(status == WaitStatus::TimedOut ? OneshotError::TimedOut : OneshotError::Dropped);
  }

  // The value without waiting; Empty while the sender may still send, Closed when nothing will
  // come (the sender went away unsent, or the value was already taken).
  Result<T, TryRecvError> try_recv() {
    if (!core_) return fail(TryRecvError::Closed);
    std::lock_guard lock(core_->mutex);
    if (core_->value) return take_locked();
    return fail(core_->sender_alive ? TryRecvError::Empty : TryRecvError::Closed);
  }

  // try_recv up to `looks` times, yielding the core between looks: for a value due within
  // microseconds, whose wait would otherwise cost a sleep and a wake-up. Never blocks.
  Result<T, TryRecvError> try_recv_spinning(int looks) {
    for (int i = 1;; ++i) {
      auto got = try_recv();
      if (got || got.error() == TryRecvError::Closed || i >= looks) return got;
      std::this_thread::yield();
    }
  }

  // Gives up: later sends fail, the sender's closed() wakes, a value already sent is dropped.
  void close() {
    if (!core_) return;
    std::optional<T> dropped;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    dropped.swap(core_->value);
    core_->sender_waiting.wake_all();
  }

 private:
  friend struct sync::detail::SelectAccess;

  T take_locked() {
    T value = std::move(*core_->value);
    core_->value.reset();
    return value;
  }

  bool ready_locked() const { return core_->value.has_value() || !core_->sender_alive; }
  sync::detail::WaitPoint wait_point() const { return {core_->mutex, core_->receiver_waiting}; }

  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto core = std::make_shared<detail::Core<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kestrival::sync::oneshot
