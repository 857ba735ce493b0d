// Ticker: ticks at a fixed rate on the clock of the Context it waits on.
//
//   sync::Ticker ticker(500ms);
//   for (;;) { ticker.tick(ctx); check(); }      // the first tick is due at once
//
// The schedule starts at the first tick(): tick k is due at start + k * period on that call's
// clock, whatever happens in between, so it never drifts. Catch-up rule: when the caller comes
// back late, the ticks it missed are not skipped; each call returns at once for every tick already
// due, until the ticker has caught up with the clock ("tick at a fixed rate; missed ticks fire
// immediately"). A tick waiting on a Context of another clock starts a new schedule there, since
// instants of different clocks cannot be compared. One thread uses a Ticker at a time.
#pragma once

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/errors.hpp"

namespace kestrival::sync {

class Ticker {
 public:
  // Throws std::invalid_argument unless `period` > 0.
  explicit Ticker(Clock::duration period);

  // Waits for the next due tick and consumes it: Ready, or TimedOut when ctx's deadline comes
  // first (the tick stays due). Throws Cancelled when ctx is stopped.
  WaitStatus tick(const Context& ctx);

  // When the next tick is due on the clock of the last tick() (none before the first).
  Clock::time_point next_due() const { return next_; }

 private:
  const Clock* clock_ = nullptr;
  Clock::time_point next_{};
  Clock::duration period_;
};

}  // namespace kestrival::sync
