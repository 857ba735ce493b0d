/*
 * Supplies the current time and timed parking to blocking waits, either from the steady clock or
 * from a clock moved by hand. A thread parking on the manual clock lists its parker and deadline,
 * then blocks with no real timeout; advance() moves the time and unparks the entries that have
 * fallen due. One mutex guards both the manual time and the list, and waiters_changed_ lets
 * another thread block until the expected waits are listed before it advances.
 */
#include "kestrival/base/sync/clock.hpp"

#include <algorithm>

namespace kestrival::sync {

Clock::time_point add_saturating(Clock::time_point t, Clock::duration d) {
  // The limit is shifted by d instead of t, so the test itself cannot overflow. If never() were
  // 100, t = 95 and d = 10 would compare 95 > 90 and give never(), not 105.
  if (d > Clock::duration::zero() && t > Clock::never() - d) return Clock::never();
  if (d < Clock::duration::zero() && t < Clock::time_point::min() - d) {
    return Clock::time_point::min();
  }
  return t + d;
}

Clock::time_point SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::park_until(Parker& parker, time_point deadline) {
  if (deadline == never()) return parker.park();
  parker.park_until(deadline);
}

Clock& system_clock() {
  static SystemClock* const clock = new SystemClock;  // leaked on purpose: see the header
  return *clock;
}

ManualClock::ManualClock() : now_(time_point{} + std::chrono::hours(24 * 365)) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::park_until(Parker& parker, time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the listing, so advance() cannot pass the deadline in between
    // and leave this thread parked on an entry already due.
    if (deadline <= now_) return;
    entries_.push_back({&parker, deadline});
    waiters_changed_.notify_all();
  }
  // The mutex is free here because advance() needs it to unpark. An unpark that comes before the
  // park is not lost: the parker keeps it as a flag.
  parker.park();
  std::lock_guard lock(mutex_);
  // advance() may already have taken the entry out.
  std::erase_if(entries_, [&](const Entry& e) { return e.parker == &parker; });
  waiters_changed_.notify_all();
}

void ManualClock::advance(duration d) {
  std::lock_guard lock(mutex_);
  // A negative step counts as zero, so manual time does not run backwards.
  now_ += std::max(d, duration::zero());
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.deadline > now_) return false;
    e.parker->unpark();
    return true;
  });
  waiters_changed_.notify_all();
}

// A wait already woken (by a channel, a stop, a ready descriptor) stays listed until its thread
// runs again; it is not counted, since its thread is about to work, not waiting.
std::size_t ManualClock::still_waiting_locked() const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                [](const Entry& e) { return !e.parker->woken(); }));
}

std::size_t ManualClock::waiters() const {
  std::lock_guard lock(mutex_);
  return still_waiting_locked();
}

// real_limit runs in real time, not on this clock; false means it ran out with fewer than count
// threads waiting.
bool ManualClock::wait_for_waiters(std::size_t count, std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(mutex_);
  return waiters_changed_.wait_for(lock, real_limit,
                                   [&] { return still_waiting_locked() >= count; });
}

bool ManualClock::wait_for_deadline(time_point deadline,
                                    std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(mutex_);
  return waiters_changed_.wait_for(lock, real_limit, [&] {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.deadline == deadline && !e.parker->woken();
    });
  });
}

}  // namespace kestrival::sync
