// The process's signals: those of a failed write ignored, the exit signals turned into the
// normal exit.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "kestrival/base/result.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

// What ends the process's life as the tray's quit does: an interrupt, a termination request, and
// the hang-up of the terminal it was started from.
inline constexpr int exit_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

// Makes the signals of a failed write (SIGPIPE, SIGXFSZ) ignored, so that such a write fails with
// its error instead of ending the process. Call it at start, before any thread.
void ignore_write_signals();

// Catches the exit signals from the very start, so that one sent while the client is still
// starting (before any host takes them) is kept instead of ending the process on the spot, with
// no shutdown and no exit status of its own. The hosts' own handling asks for the normal exit as
// soon as it is in place when one came (exit_signal_came_early). Call it at start, before any
// thread.
void catch_early_exit_signals();
// Whether an exit signal came before the host's own handling replaced the early one. Any thread.
[[nodiscard]] bool exit_signal_came_early();
// Whether an exit signal reached this process's own handlers, early or the watcher's, even where
// the request it makes has not run yet. Any thread.
[[nodiscard]] bool exit_signal_arrived();
// A descriptor that becomes readable once such a signal came, for a wait before any host (a
// second start waiting for the running client) to end on; -1 when it could not be made.
[[nodiscard]] int early_exit_signal_fd();

// The exit signals request the normal exit (`host.exit(0)`), as the tray's quit does. The
// handler only wakes a watcher thread, which makes the request and then calls `after_request`
// there: off the host's main loop, which a display that stopped answering may hold, so that the
// exit's bound can start with the signal. The default actions come back when the watcher goes.
// One at a time per process. An exit signal that came early is requested at once.
class ExitSignals {
 public:
  [[nodiscard]] static Result<ExitSignals, std::string> start(
      Host& host, std::function<void()> after_request = {});
  ExitSignals(ExitSignals&&) noexcept;
  ExitSignals& operator=(ExitSignals&&) = delete;
  ~ExitSignals();

 private:
  ExitSignals(int signal_fd, int wake_fd, std::thread watcher);
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::thread watcher_;
};

}  // namespace kestrival::shell
