// Parker: the one-thread blocking point under every sync wait.
//
// A wait creates a Parker on its own stack, registers it with whatever can wake it (channels, its
// Context's stop, the Clock) and parks. unpark() may come from any thread, before or during park;
// it is remembered until clear(). A Parker made with file descriptors also returns from park when
// one of them is readable; it is woken through an eventfd instead of a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

namespace kestrival::sync {

class Parker {
 public:
  Parker() = default;
  // Also returns from park when any of `fds` is readable (or hung up / in error).
  explicit Parker(std::span<const int> fds);
  ~Parker();
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Any thread. Wakes the current or the next park.
  void unpark();
  // Forgets an unpark already delivered; the owner calls it before re-checking its condition.
  void clear();

  // The owning thread only. Return early when unparked (or an fd is readable).
  void park();
  void park_until(std::chrono::steady_clock::time_point deadline);

 private:
  void poll_fds(int timeout_ms);

  std::mutex mutex_;
  std::condition_variable cv_;
  bool notified_ = false;
  int event_fd_ = -1;
  std::vector<int> fds_;
};

}  // namespace kestrival::sync
