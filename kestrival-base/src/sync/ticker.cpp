#include "kestrival/base/sync/ticker.hpp"

#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync {

Ticker::Ticker(const Clock& clock, Clock::duration period) : next_(clock.now()), period_(period) {}

WaitStatus Ticker::tick(const Context& ctx) {
  const auto status = sleep_until(ctx, next_);
  if (status == WaitStatus::Ready) next_ = add_saturating(next_, period_);
  return status;
}

}  // namespace kestrival::sync
