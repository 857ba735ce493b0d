/*
 * Paces calls by absolute due times, so time spent between ticks does not add up to drift.
 */
#include "kestrival/base/sync/ticker.hpp"

#include <stdexcept>

#include "kestrival/base/sync/wait.hpp"

namespace kestrival::sync {

Ticker::Ticker(Clock::duration period) : period_(period) {
  if (period <= Clock::duration::zero()) {
    throw std::invalid_argument("ticker period must be greater than 0");
  }
}

WaitStatus Ticker::tick(const Context& ctx) {
  // A tick on another clock than the last restarts the schedule and is due at once.
  if (clock_ != &ctx.clock()) {
    clock_ = &ctx.clock();
    next_ = clock_->now();
  }
  const auto status = sleep_until(ctx, next_);
  // A timed-out tick stays due, so the next call waits for that same tick.
  if (status == WaitStatus::Ready) next_ = add_saturating(next_, period_);
  return status;
}

}  // namespace kestrival::sync
