// The client's life cycle around its event loop: the set-up step once the windows exist, the
// main window's hook, the exit signals, and the engine's shutdown under its time limit.
//
//   set_up(...)            engine started and registered, events subscribed, first snapshot,
//                          tray, heartbeat, forwarder, icon, HUD window prepared, main hooked
//   host's event loop      until an exit request (the tray's quit, SIGINT, SIGTERM or SIGHUP)
//   shut_down_engine(...)  at most 5 s; then the process ends with the request's code (at once,
//                          through end_process_now, when the limit cut the shutdown off)
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/shell/engine_bodies.hpp"
#include "kestrival/shell/host.hpp"
#include "kestrival/shell/tray.hpp"

namespace kestrival::shell {

inline constexpr auto shutdown_limit = std::chrono::seconds(5);
inline constexpr std::string_view shutdown_timed_out = "客户端退出清理超时，继续退出";

// What set-up asks of the engine's side.
struct EngineHooks {
  // Starts the engine and gives its handle; never fails.
  std::function<core::engine::KestrivalEngine()> start;
  // The engine's whole shutdown; may block.
  std::function<void(const core::engine::KestrivalEngine&)> shutdown;
  // The tray's view of the engine, made once the engine runs; it must outlive the process's
  // event loop.
  std::function<TrayEngine&(const core::engine::KestrivalEngine&)> tray_engine;
};

// A close request of `main` hides it; a change of the system's look updates the application
// icon while `theme_mode()` is "system". `theme_mode` is called on a thread of its own.
void hook_main_window(Host& host, std::function<core::config::ThemeMode()> theme_mode);

// The set-up step, on the main thread: the tray's error when the menu cannot be installed (and
// nothing after it runs). The heartbeat and the forwarder descend from `ctx` and are added to
// `tasks`: at exit the caller stops `ctx` and joins them before the host and the tray go.
[[nodiscard]] HostResult<void> set_up(Host& host, EngineBodies& bodies, const EngineHooks& hooks,
                                      const sync::Context& ctx, std::vector<sync::Task>& tasks);

// Blocks until `shutdown` of the engine has returned or `limit` has passed; on the limit it
// logs the time-out warning and gives false, leaving the unfinished shutdown behind. Nothing
// `shutdown` throws escapes (a cancelled wait in it ends it).
bool shut_down_engine(const core::engine::KestrivalEngine& engine,
                      const std::function<void(const core::engine::KestrivalEngine&)>& shutdown,
                      std::chrono::milliseconds limit = shutdown_limit);

// After a shutdown cut off at its limit: what still runs uses what unwinding would destroy, so
// the log is flushed and the process ends here with `code`, no destructor run.
[[noreturn]] void end_process_now(int code);

// One client per data folder and per configuration folder: an exclusive lock on
// `instance_lock_name` in each, held while the process lives (dropped at exec, so the restart
// after an update takes it anew). A second client must stop before it touches anything the first
// one owns (configuration, sockets).
inline constexpr std::string_view instance_lock_name = "instance.lock";

class InstanceLock {
 public:
  struct Error {
    bool held_elsewhere = false;  // another process holds it
    std::string text;
  };
  enum class Folder {
    Private,   // made owner-only (0700), and it must be a real folder of this user
    Existing,  // made owner-only when missing; one that exists (a link too) is kept as it is
  };
  // Creates `folder` as `kind` says, then the lock file in it.
  [[nodiscard]] static Result<InstanceLock, Error> acquire(const std::filesystem::path& folder,
                                                           Folder kind = Folder::Private);
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What ends the process's life as the tray's quit does: an interrupt, a termination request, and
// the hang-up of the terminal it was started from.
inline constexpr int exit_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

// Makes the signals of a failed write (SIGPIPE, SIGXFSZ) ignored, so that such a write fails with
// its error instead of ending the process. Call it at start, before any thread.
void ignore_write_signals();

// The exit signals request the normal exit (`host.exit(0)`), as the tray's quit does, for a host
// that does not take them itself (the loopback host; the desktop host does). The handler
// only wakes a watcher thread, which makes the request; the default actions come back when the
// watcher goes. One at a time per process.
class ExitSignals {
 public:
  [[nodiscard]] static Result<ExitSignals, std::string> start(Host& host);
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
