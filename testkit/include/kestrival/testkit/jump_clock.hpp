// A clock for code that waits only by sleeping on the test's own thread: a wait with a deadline
// moves the time to that deadline at once, so a sequence of sleeps runs instantly and leaves the
// exact virtual times behind (read them from what the code recorded on this clock).
//   testkit::JumpClock clock; sync::Context ctx(clock);
//   run(ctx);   // sleeps 12 ms, 25 ms ... without waiting
//   EXPECT_EQ(clock.now() - start, 37ms);
#pragma once

#include <atomic>
#include <functional>

#include "kestrival/base/sync/clock.hpp"

namespace kestrival::testkit {

class JumpClock final : public sync::Clock {
 public:
  // `before_jump`, when given, runs on the waiting thread before each jump: what the code under
  // test waits for in real life (another party catching up) happens there, deterministically.
  explicit JumpClock(std::function<void()> before_jump = {});

  time_point now() const override { return now_.load(); }
  // A deadline in the future becomes now; a wait without a deadline parks until woken.
  void park_until(sync::Parker& parker, time_point deadline) override;

 private:
  std::atomic<time_point> now_;
  std::function<void()> before_jump_;
};

}  // namespace kestrival::testkit
