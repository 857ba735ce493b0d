// Parker: the one-thread blocking point under every sync wait.
//
// A wait creates a Parker on its own stack, registers it with whatever can wake it (channels, its
// Context's stop, the Clock) and parks. unpark() may come from any thread, before or during park;
// it is remembered until clear(). A Parker made with file descriptors also returns from park when
// one of them is ready (readable or writable, as asked, or hung up / in error); it is woken
// through its thread's wake-up eventfd instead of a condition variable.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::sync {

// The calling thread's wake-up eventfd: made at its first call and kept until the thread ends,
// so a wait on descriptors costs no descriptor of its own. The error is the system's when none
// can be made (the process is out of descriptors); a later call tries again.
[[nodiscard]] Result<int, std::error_code> thread_wakeup_fd();

// A wake-up eventfd made on the thread that starts another, for the new thread to take as its
// own: the starter then knows the new thread's waits have what they need without waiting for it
// to be scheduled. Closed when never taken.
class ThreadWakeupFd {
 public:
  // The error is the system's when none can be made.
  [[nodiscard]] static Result<ThreadWakeupFd, std::error_code> make();
  ThreadWakeupFd(ThreadWakeupFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ThreadWakeupFd& operator=(ThreadWakeupFd&&) = delete;
  ~ThreadWakeupFd();

  // Makes it the calling thread's thread_wakeup_fd() (a thread that has one keeps its own).
  void take_as_thread_wakeup() &&;

 private:
  explicit ThreadWakeupFd(int fd) : fd_(fd) {}
  int fd_;
};

class Parker {
 public:
  Parker() = default;
  // Also returns from park when any of `fds` has one of its `events` (or is hung up / in error).
  // `wakeup_fd` is thread_wakeup_fd() of the thread that parks.
  Parker(std::vector<pollfd> fds, int wakeup_fd);
  ~Parker();
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Any thread. Wakes the current or the next park.
  void unpark();
  // Forgets an unpark already delivered; the owner calls it before re-checking its condition.
  void clear();
  // Any thread: true when a park would return at once (an unpark not yet cleared, or a watched
  // descriptor ready), so the owner is no longer really waiting.
  bool woken() const;

  // The owning thread only. Return early when unparked (or a descriptor is ready).
  void park();
  void park_until(std::chrono::steady_clock::time_point deadline);

 private:
  void poll_fds(int timeout_ms);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> notified_{false};
  int event_fd_ = -1;
  std::vector<pollfd> fds_;
};

}  // namespace kestrival::sync
