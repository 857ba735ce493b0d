// Clock: where every wait, timer and ticker reads the time and blocks.
//
// SystemClock is the steady clock. ManualClock moves only when a test calls advance(); a wait on
// it blocks until it is woken or the clock is advanced past its deadline, so time-outs are tested
// exactly and without sleeps. All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "kestrival/base/sync/parker.hpp"

namespace kestrival::sync {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  // The deadline of a wait without one.
  static constexpr time_point never() { return time_point::max(); }

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Blocks the calling thread until `parker` is unparked or `deadline` (on this clock) has passed.
  // May return early; callers re-check their condition and the time.
  virtual void park_until(Parker& parker, time_point deadline) = 0;
};

// `t + d`, saturating at Clock::never() instead of overflowing.
Clock::time_point add_saturating(Clock::time_point t, Clock::duration d);

class SystemClock final : public Clock {
 public:
  time_point now() const override;
  void park_until(Parker& parker, time_point deadline) override;
};

// The process's steady clock; never destroyed, so detached threads may keep using it.
Clock& system_clock();

class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed instant far from both ends of the range.
  ManualClock();

  time_point now() const override;
  void park_until(Parker& parker, time_point deadline) override;

  // Moves the time forward by `d` (>= 0) and wakes exactly the waits whose deadline is now due;
  // when it returns, those waits are no longer counted by waiters().
  void advance(duration d);

  // Waits currently blocked on this clock (with or without a deadline) and not yet woken: a wait
  // that a channel, a stop or a descriptor has woken no longer counts, even before its thread
  // runs again.
  std::size_t waiters() const;
  // Blocks (in real time, at most `real_limit`) until at least `count` waits are blocked on this
  // clock and not woken. Returns false when the limit passed first. For tests: "the worker now
  // waits".
  bool wait_for_waiters(std::size_t count,
                        std::chrono::milliseconds real_limit = std::chrono::seconds(20)) const;
  // As wait_for_waiters, until a wait whose deadline is `deadline` is blocked on this clock and
  // not woken. For tests: "the pause has begun".
  bool wait_for_deadline(time_point deadline,
                         std::chrono::milliseconds real_limit = std::chrono::seconds(20)) const;

 private:
  struct Entry {
    Parker* parker;
    time_point deadline;
  };

  std::size_t still_waiting_locked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  time_point now_;
  std::vector<Entry> entries_;
};

}  // namespace kestrival::sync
