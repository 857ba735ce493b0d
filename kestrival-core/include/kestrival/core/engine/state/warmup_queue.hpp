// The local model's warm-ups, one task at a time: settings that arrive while a warm-up runs wait
// as the one next warm-up, and newer ones replace them, so a burst of changes costs the running
// warm-up and one more with the latest settings. Safe to use from any thread.
#pragma once

#include <mutex>
#include <optional>

#include "kestrival/asr/config.hpp"

namespace kestrival::core::engine {

class WarmupQueue {
 public:
  // Queues `settings` in place of those not yet taken. True when no task runs the warm-ups: the
  // caller must start one, which holds the turn until take() gives none or it calls abandon().
  [[nodiscard]] bool offer(asr::AsrConfig settings);
  // The settings of the next warm-up; none ends the turn.
  [[nodiscard]] std::optional<asr::AsrConfig> take();
  // Ends the turn of a task that stopped early or never started; what waits stays queued.
  void abandon();

 private:
  std::mutex mutex_;
  std::optional<asr::AsrConfig> next_;  // under mutex_
  bool running_ = false;                // under mutex_
};

}  // namespace kestrival::core::engine
