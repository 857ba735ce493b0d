// WorkCount: how many pieces of work are in flight among the queues, pools and timers that count
// into it, so that a test or a benchmark can wait until none is instead of guessing with a sleep.
//
//   auto work = std::make_shared<sync::WorkCount>();
//   auto [tx, rx] = sync::mpsc::channel<Cmd>(work);  // a value counts from its send until the
//                                                    // receiver asks for the next one
//   work->wait_none(std::chrono::steady_clock::now() + 10s);
//
// A piece is added before the work it stands for can start and done after that work, and what
// it hands on, was added: the count only reaches zero when nothing is queued or running. All
// members are safe to call from any thread; add and done never block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kestrival::sync {

class WorkCount {
 public:
  void add(std::size_t pieces = 1) noexcept;
  void done(std::size_t pieces = 1) noexcept;
  std::size_t in_flight() const noexcept;
  // Blocks until nothing is in flight or the steady clock reaches `until`; true when nothing is.
  bool wait_none(std::chrono::steady_clock::time_point until) const;

 private:
  std::atomic<std::size_t> count_{0};
  // Waiters in wait_none: done() takes the mutex to wake them only when there are some.
  mutable std::atomic<std::size_t> waiting_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable none_;
};

}  // namespace kestrival::sync
