// Context: a stop token plus a deadline, passed to every blocking wait.
//
// Copies share one scope: stopping any copy stops them all. child() makes a new scope that is
// stopped with its parent (and can be stopped alone) and whose deadline is the earlier of its
// parent's and its own. A wait whose Context is stopped throws Cancelled, at once if it was
// stopped before the wait began; a wait whose deadline passes returns a "timed out" result.
// All members may be called from any thread.
#pragma once

#include <memory>

#include "kestrival/base/sync/clock.hpp"

namespace kestrival::sync {

namespace detail {
class StopState;
}

class Context {
 public:
  // A new root scope without a deadline, reading `clock` (which must outlive every copy).
  explicit Context(Clock& clock);

  // A child scope with the parent's deadline.
  Context child() const;
  // A child scope whose deadline is the earlier of the parent's and now + `timeout`.
  Context child(Clock::duration timeout) const;
  // A child scope whose deadline is the earlier of the parent's and `deadline`.
  Context child_until(Clock::time_point deadline) const;

  // Stops this scope and every scope below it; blocked waits wake and throw Cancelled.
  void stop() const;
  bool stopped() const noexcept;
  // Throws Cancelled when stopped.
  void throw_if_stopped() const;

  Clock& clock() const noexcept { return *clock_; }
  // Clock::never() when there is none.
  Clock::time_point deadline() const noexcept { return deadline_; }
  bool expired() const { return clock_->now() >= deadline_; }
  // Time left until the deadline: zero once passed, Clock::duration::max() without a deadline.
  Clock::duration remaining() const;

  // For the waits of this module: `parker` is unparked when this scope is stopped.
  class StopRegistration {
   public:
    StopRegistration(const Context& ctx, Parker& parker);
    ~StopRegistration();
    StopRegistration(const StopRegistration&) = delete;
    StopRegistration& operator=(const StopRegistration&) = delete;

   private:
    detail::StopState& state_;
    Parker& parker_;
  };

 private:
  Context(std::shared_ptr<detail::StopState> state, Clock* clock, Clock::time_point deadline);

  std::shared_ptr<detail::StopState> state_;
  Clock* clock_;
  Clock::time_point deadline_;
};

}  // namespace kestrival::sync
