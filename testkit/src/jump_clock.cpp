/*
 * Turns a timed park into a jump of the clock to its deadline; only a park without a deadline
 * reaches the parker.
 */
#include "kestrival/testkit/jump_clock.hpp"

#include <utility>

namespace kestrival::testkit {

JumpClock::JumpClock(std::function<void()> before_jump)
    : now_(sync::ManualClock().now()), before_jump_(std::move(before_jump)) {}

void JumpClock::park_until(sync::Parker& parker, time_point deadline) {
  if (deadline == never()) {
    parker.park();
    return;
  }
  time_point current = now_.load();
  if (before_jump_ && current < deadline) before_jump_();
  // A failed exchange reloads current, so time that another thread has moved past the deadline is
  // not set back.
  while (current < deadline && !now_.compare_exchange_weak(current, deadline)) {
  }
}

}  // namespace kestrival::testkit
