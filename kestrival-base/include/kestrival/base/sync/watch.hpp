// watch: the latest value of something, with change notification.
//
//   auto [tx, rx] = sync::watch::channel<Status>(initial);
//   tx.send(status);          // replaces the value and wakes every receiver
//   rx.changed(ctx);          // a value not yet seen: ok | Closed (sender gone) | TimedOut
//   Status now = rx.borrow_and_update();
//
// Receivers are copyable (a copy keeps the original's "seen" mark); the sender is move-only and
// its destruction closes the channel. T must be copyable. Any end may be used and destroyed on
// any thread. A moved-from end is a closed one for waits (changed() reports Closed, try_recv
// Closed, select finds it ready, subscribe() gives a closed receiver); it has no value, so borrow()
// must not be called on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/detail/select_source.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync::watch {

namespace detail {
template <class T>
struct Core {
  explicit Core(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  sync::detail::WakerList waiting;
};
}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver(std::shared_ptr<detail::Core<T>> core, std::uint64_t seen)
      : core_(std::move(core)), seen_(seen) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
  }
  Receiver(const Receiver& other) : Receiver(other.core_, other.seen_) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(core_, other.core_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~Receiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    --core_->receivers;
  }

  // The current value, without marking it seen.
  T borrow() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }

  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(core_->mutex);
    seen_ = core_->version;
    return core_->value;
  }

  // True when a value not yet seen is there.
  bool has_changed() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->version != seen_;
  }

  // Waits for a value not yet seen and marks it seen. Closed when the sender is gone and nothing
  // new is left; TimedOut at ctx's deadline; throws Cancelled when ctx is stopped.
  Result<void, RecvError> changed(const Context& ctx) {
    if (!core_) return fail(RecvError::Closed);
    std::unique_lock lock(core_->mutex);
    const auto status = sync::detail::wait_locked(ctx, Clock::never(), lock, core_->waiting,
                                                  [&] { return ready_locked(); });
    if (core_->version != seen_) {
      seen_ = core_->version;
      return {};
    }
    return fail(status == WaitStatus::TimedOut ? RecvError::TimedOut : RecvError::Closed);
  }

  // A value not yet seen, marked seen, without waiting; Empty when there is none and the sender
  // is alive, Closed when there is none and the sender is gone.
  Result<T, TryRecvError> try_recv() {
    if (!core_) return fail(TryRecvError::Closed);
    std::lock_guard lock(core_->mutex);
    if (core_->version == seen_) {
      return fail(core_->sender_alive ? TryRecvError::Empty : TryRecvError::Closed);
    }
    seen_ = core_->version;
    return core_->value;
  }

 private:
  friend struct sync::detail::SelectAccess;

  bool ready_locked() const { return core_->version != seen_ || !core_->sender_alive; }
  sync::detail::WaitPoint wait_point() const { return {core_->mutex, core_->waiting}; }

  std::shared_ptr<detail::Core<T>> core_;
  std::uint64_t seen_;
};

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
    core_->waiting.wake_all();
  }

  // Replaces the value (kept even when no receiver is alive) and wakes every receiver.
  void send(T value) {
    if (!core_) return;  // moved from: nobody can see it
    [[maybe_unused]] T old = [&] {
      std::lock_guard lock(core_->mutex);
      T previous = std::exchange(core_->value, std::move(value));
      ++core_->version;
      core_->waiting.wake_all();
      return previous;
    }();
    // `old` is destroyed here, outside the lock.
  }

  T borrow() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }

  // A receiver that has seen the current value.
  Receiver<T> subscribe() const {
    if (!core_) return Receiver<T>(nullptr, 0);
    std::uint64_t version = 0;
    {
      std::lock_guard lock(core_->mutex);
      version = core_->version;
    }
    return Receiver<T>(core_, version);
  }

  std::size_t receiver_count() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto core = std::make_shared<detail::Core<T>>(std::move(initial));
  return {Sender<T>(core), Receiver<T>(core, 0)};
}

}  // namespace kestrival::sync::watch
