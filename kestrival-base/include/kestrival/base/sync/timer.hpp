// TimerService: calls a function after a delay on a Clock, from its own thread.
//
//   sync::TimerService timers(clock, "kestrival-timer");
//   auto timer = timers.call_after(25ms, [tx] { (void)tx.send(Flush{}); });
//   timer.cancel();   // true: it will not run; false: it already ran or is running
//
// Functions run one at a time on the service's thread, in due order (equal due times in call
// order); keep them short and never block in them (hand work to a channel). Dropping a Timer
// handle does not cancel it. The destructor drops the functions still pending (without calling
// them) and joins the thread; Timer handles may outlive the service (cancel() then says false).
// call_after and cancel may be called from any thread, also from inside a timer function.
// With a WorkCount, each function counts in it from the moment the thread takes it, due, until
// it has run; due_none() tells whether one is due and not yet taken.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/unique_function.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/sync/work_count.hpp"

namespace kestrival::sync {

class TimerService {
 public:
  class Timer {
   public:
    // True when the function had not started and now never will (and is destroyed).
    bool cancel();

   private:
    friend class TimerService;
    struct Entry;
    explicit Timer(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
  };

  // Starts the service's thread, named `name`. Fails when the thread cannot be started.
  [[nodiscard]] static Result<std::unique_ptr<TimerService>, std::error_code> start(
      Clock& clock, std::string name, std::shared_ptr<WorkCount> work = nullptr);
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  Timer call_after(Clock::duration delay, UniqueFunction<void()> fn);

  // True when no function (cancelled or not) is due at the clock's time and still waits to be
  // taken by the service's thread.
  bool due_none();

 private:
  struct Due {
    Clock::time_point at;
    std::uint64_t order;
    std::shared_ptr<Timer::Entry> entry;
    bool operator>(const Due& other) const {
      return at != other.at ? at > other.at : order > other.order;
    }
  };

  TimerService(Clock& clock, std::shared_ptr<WorkCount> work);
  void run(const Context& ctx);
  std::vector<std::shared_ptr<Timer::Entry>> take_due_locked();

  Clock& clock_;
  const std::shared_ptr<WorkCount> work_;
  std::mutex mutex_;
  detail::WakerList waiting_;
  bool changed_ = false;
  std::uint64_t next_order_ = 0;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
  std::optional<Task> thread_;
};

}  // namespace kestrival::sync
