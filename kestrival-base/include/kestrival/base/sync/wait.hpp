// The blocking wait every sync primitive is built on, and plain sleeps.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/lock_order.hpp"

namespace kestrival::sync {

// Blocks until `d` has passed (or `t` has come) on ctx's clock: Ready, or TimedOut when ctx's
// deadline comes first. Throws Cancelled when ctx is stopped. On a ManualClock a sleep ends only
// when the clock is advanced.
WaitStatus sleep_for(const Context& ctx, Clock::duration d);
WaitStatus sleep_until(const Context& ctx, Clock::time_point t);

namespace detail {

// The parkers waiting on one shared object; guarded by that object's mutex.
class WakerList {
 public:
  void add(Parker& parker) { parkers_.push_back(&parker); }
  void remove(Parker& parker) { std::erase(parkers_, &parker); }
  void wake_all() const {
    for (Parker* parker : parkers_)
      parker->unpark();
  }

 private:
  std::vector<Parker*> parkers_;
};

// Waits until `ready()` holds. `lock` holds the mutex guarding `wakers` and the state `ready`
// reads, on entry and on return (it is released while parked). Whoever changes that state wakes
// `wakers` under the same mutex.
// Returns Ready or TimedOut (the earlier of `deadline` and ctx's passed); throws Cancelled when
// ctx is stopped, at once if it already was.
template <class Ready>
WaitStatus wait_locked(const Context& ctx, Clock::time_point deadline,
                       std::unique_lock<std::mutex>& lock, WakerList& wakers, Ready&& ready) {
  debug::check_wait_allowed();
  ctx.throw_if_stopped();
  if (ready()) return WaitStatus::Ready;
  deadline = std::min(deadline, ctx.deadline());
  Clock& clock = ctx.clock();
  if (clock.now() >= deadline) return WaitStatus::TimedOut;

  Parker parker;
  Context::StopRegistration on_stop(ctx, parker);
  wakers.add(parker);
  struct Unregister {
    WakerList& wakers;
    Parker& parker;
    ~Unregister() { wakers.remove(parker); }  // `lock` is held again by then
  } unregister{wakers, parker};

  for (;;) {
    lock.unlock();
    clock.park_until(parker, deadline);
    parker.clear();
    lock.lock();
    ctx.throw_if_stopped();
    if (ready()) return WaitStatus::Ready;
    if (clock.now() >= deadline) return WaitStatus::TimedOut;
  }
}

}  // namespace detail
}  // namespace kestrival::sync
