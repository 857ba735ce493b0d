// Ticker: ticks at a fixed rate on a Clock.
//
//   sync::Ticker ticker(ctx.clock(), 500ms);
//   for (;;) { ticker.tick(ctx); check(); }      // the first tick is due at once
//
// Tick k is due at start + k * period, whatever happens in between: the schedule never drifts.
// Catch-up rule: when the caller comes back late, the ticks it missed are not skipped; each call
// returns at once for every tick already due, until the ticker has caught up with the clock
// ("tick at a fixed rate; missed ticks fire immediately"). One thread uses a Ticker at a time.
#pragma once

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/errors.hpp"

namespace kestrival::sync {

class Ticker {
 public:
  // The first tick is due at `clock.now()`; `period` > 0.
  Ticker(const Clock& clock, Clock::duration period);

  // Waits for the next due tick and consumes it: Ready, or TimedOut when ctx's deadline comes
  // first (the tick stays due). Throws Cancelled when ctx is stopped.
  WaitStatus tick(const Context& ctx);

  Clock::time_point next_due() const { return next_; }

 private:
  Clock::time_point next_;
  Clock::duration period_;
};

}  // namespace kestrival::sync
