#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync {

WaitStatus sleep_until(const Context& ctx, Clock::time_point t) {
  std::mutex mutex;
  std::unique_lock lock(mutex);
  detail::WakerList nobody;
  const auto status = detail::wait_locked(ctx, t, lock, nobody, [] { return false; });
  // Reaching `t` is the point of a sleep, not a time-out.
  return t <= ctx.deadline() ? WaitStatus::Ready : status;
}

WaitStatus sleep_for(const Context& ctx, Clock::duration d) {
  return sleep_until(ctx, add_saturating(ctx.clock().now(), d));
}

}  // namespace kestrival::sync
