// The local model's warm-ups, one task at a time: a warm-up asked for while one runs waits as the
// one next warm-up, and further asks add nothing, so a burst of changes costs the running
// warm-up and one more. What is queued holds no settings: the warm-up reads them when it runs,
// and a change that no longer wants it withdraws it. Safe to use from any thread.
#pragma once

#include <mutex>

namespace kestrival::core::engine {

class WarmupQueue {
 public:
  // Asks for one more warm-up. True when no task runs the warm-ups: the caller must start one,
  // which holds the turn until take() gives false or it calls abandon().
  [[nodiscard]] bool offer();
  // Whether a warm-up waits, taking it; false ends the turn.
  [[nodiscard]] bool take();
  // Drops the warm-up that waits, if any; a running one goes on.
  void withdraw();
  // Ends the turn of a task that stopped early or never started; what waits stays queued.
  void abandon();

 private:
  std::mutex mutex_;
  bool queued_ = false;   // under mutex_
  bool running_ = false;  // under mutex_
};

}  // namespace kestrival::core::engine
