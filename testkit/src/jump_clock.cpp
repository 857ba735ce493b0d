#include "kestrival/testkit/jump_clock.hpp"

namespace kestrival::testkit {

JumpClock::JumpClock() : now_(sync::ManualClock().now()) {}

void JumpClock::park_until(sync::Parker& parker, time_point deadline) {
  if (deadline == never()) {
    parker.park();
    return;
  }
  time_point current = now_.load();
  while (current < deadline && !now_.compare_exchange_weak(current, deadline)) {
  }
}

}  // namespace kestrival::testkit
