// A start whose data folder's lock another client holds: what it does depends on what that
// client is doing. Running, or starting (its window comes once its set-up is done), it brings
// the window forward and this start ends; quitting, this start waits for its end and runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "kestrival/shell/instance_lock.hpp"

namespace kestrival::shell {

// How long a second start waits, in all, for the running client's window or its end: a quit's
// engine shutdown alone may take 5 seconds.
inline constexpr std::chrono::milliseconds handoff_limit = std::chrono::seconds(15);

struct Handoff {
  enum class Outcome {
    Run,             // the other client ended: `lock` is this start's
    BroughtForward,  // the running client showed its window
    NotStarted,      // it would not show its window (`reason`), did not end in time, or can
                     // never be reached (its window socket cannot be: said at once)
    Interrupted,     // `interrupt_fd` became readable (an exit signal) while waiting
  };
  Outcome outcome;
  std::optional<InstanceLock> lock;
  std::string reason;
};

// Asks the client listening on `socket` and, while it quits or cannot be reached, takes the lock
// of `data_folder` once it is free, for at most `limit` in all.
[[nodiscard]] Handoff hand_off(const std::filesystem::path& data_folder,
                               const std::filesystem::path& socket,
                               std::chrono::milliseconds limit = handoff_limit,
                               int interrupt_fd = -1);

}  // namespace kestrival::shell
