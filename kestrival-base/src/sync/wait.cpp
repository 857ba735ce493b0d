#include "kestrival/base/sync/wait.hpp"

#include "kestrival/base/sync/parker.hpp"

namespace kestrival::sync {

// A sleep has no state that others change, so it parks without a lock of its own: a mutex on the
// stack, which the C++ library never destroys, would look to the thread sanitizer like the one a
// later wait's parker gets at the same address, in a lock order of its own.
WaitStatus sleep_until(const Context& ctx, Clock::time_point t) {
  debug::check_wait_allowed();
  ctx.throw_if_stopped();
  const Clock::time_point deadline = std::min(t, ctx.deadline());
  Clock& clock = ctx.clock();
  if (clock.now() < deadline) {
    Parker parker;
    Context::StopRegistration on_stop(ctx, parker);
    do {
      clock.park_until(parker, deadline);
      parker.clear();
      ctx.throw_if_stopped();
    } while (clock.now() < deadline);
  }
  // Reaching `t` is the point of a sleep, not a time-out.
  return t <= ctx.deadline() ? WaitStatus::Ready : WaitStatus::TimedOut;
}

WaitStatus sleep_for(const Context& ctx, Clock::duration d) {
  return sleep_until(ctx, add_saturating(ctx.clock().now(), d));
}

}  // namespace kestrival::sync
