#include "kestrival/shell/instance_handoff.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "kestrival/shell/window_request.hpp"

namespace kestrival::shell {

namespace {

// Between two tries of the lock while the other client ends (its end has no event to wait on).
constexpr std::chrono::milliseconds lock_retry{50};

// False when `interrupt_fd` became readable within `pause`.
bool paused_uninterrupted(int interrupt_fd, std::chrono::milliseconds pause) {
  pollfd fd{interrupt_fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&fd, 1, static_cast<int>(pause.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready <= 0;
  }
}

// The running client has no window socket either and can never be asked: this start ends at
// once, unless that client has just ended.
Handoff never_reachable(const std::filesystem::path& data_folder, std::string why) {
  if (auto lock = InstanceLock::acquire(data_folder))
    return {Handoff::Outcome::Run, std::move(*lock), {}};
  return {Handoff::Outcome::NotStarted, std::nullopt,
          fmt::format("{}, so it cannot be asked for its window; its tray icon brings the window "
                      "back",
                      why)};
}

}  // namespace

Handoff hand_off(const std::filesystem::path& data_folder, const std::filesystem::path& socket,
                 std::chrono::milliseconds limit, int interrupt_fd) {
  using Outcome = Handoff::Outcome;
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string waited_for;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return {Outcome::NotStarted, std::nullopt,
              fmt::format("{}; it did not end within {} ms", waited_for, limit.count())};
    auto asked = ask_to_bring_forward(socket, left, interrupt_fd);
    if (asked) return {Outcome::BroughtForward, std::nullopt, {}};
    switch (asked.error().kind) {
      case AskError::Kind::Interrupted:
        return {Outcome::Interrupted, std::nullopt, std::move(asked.error().text)};
      case AskError::Kind::Refused:
      case AskError::Kind::NoAnswer:
        return {Outcome::NotStarted, std::nullopt, std::move(asked.error().text)};
      case AskError::Kind::Unusable:
        return never_reachable(data_folder, std::move(asked.error().text));
      case AskError::Kind::Quitting:
      case AskError::Kind::Unreachable:
        break;
    }
    // Quitting, or between its lock and its socket at either end of its life.
    waited_for = std::move(asked.error().text);
    auto lock = InstanceLock::acquire(data_folder);
    if (lock) return {Outcome::Run, std::move(*lock), {}};
    if (lock.error().cause != InstanceLock::Cause::HeldElsewhere)
      return {Outcome::NotStarted, std::nullopt, std::move(lock.error().text)};
    if (!paused_uninterrupted(interrupt_fd, std::min(lock_retry, left)))
      return {Outcome::Interrupted, std::nullopt, "stopped waiting"};
  }
}

}  // namespace kestrival::shell
