// The client's life cycle around its event loop: the set-up step once the windows exist, the
// main window's hook, and the engine's shutdown under its time limit. What asks for the exit is
// the tray's quit or one of the exit signals (process_signals.hpp).
//
//   set_up(...)            engine started and registered, events subscribed, first snapshot,
//                          tray, heartbeat, forwarder, icon, HUD window prepared, main hooked
//   host's event loop      until an exit request (the tray's quit, SIGINT, SIGTERM or SIGHUP)
//   shut_down_engine(...)  within 5 s of the request; then the process ends with the request's
//                          code (at once, through end_process_now, when the limit cut the
//                          shutdown off)
//   ExitDeadline           the rest of the exit path (the hosts' and the platform backends'
//                          teardown) within the same 5 s, else the process ends at once
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/shell/engine_bodies.hpp"
#include "kestrival/shell/host.hpp"
#include "kestrival/shell/process_signals.hpp"
#include "kestrival/shell/tray.hpp"

namespace kestrival::shell {

inline constexpr auto shutdown_limit = std::chrono::seconds(5);
inline constexpr std::string_view shutdown_timed_out = "客户端退出清理超时，继续退出";

// What set-up asks of the engine's side.
struct EngineHooks {
  // Starts the engine and gives its handle, or the text of a part that could not start.
  std::function<Result<core::engine::KestrivalEngine, std::string>()> start;
  // The engine's whole shutdown; may block.
  std::function<void(const core::engine::KestrivalEngine&)> shutdown;
  // The tray's view of the engine, made once the engine runs; it must outlive the process's
  // event loop.
  std::function<TrayEngine&(const core::engine::KestrivalEngine&)> tray_engine;
};

// A close request of `main` hides it; a change of the system's look updates the application
// icon while `theme_mode()` is "system". `theme_mode` is called on a thread of its own.
void hook_main_window(Host& host, std::function<core::config::ThemeMode()> theme_mode);

// The set-up step, on the main thread: the engine's error when it cannot start, the tray's when
// the menu cannot be installed, the forwarder's when its thread cannot start (and nothing after
// it runs). The heartbeat and the forwarder descend from `ctx` and are added to `tasks`: at exit
// the caller stops `ctx` and joins them before the host and the tray go.
[[nodiscard]] HostResult<void> set_up(Host& host, EngineBodies& bodies, const EngineHooks& hooks,
                                      const sync::Context& ctx, std::vector<sync::Task>& tasks);

// Blocks until `shutdown` of the engine has returned or `until` (its own deadline too) has come;
// cut off there, also when it returned at its deadline, it gives false, leaving the unfinished
// shutdown behind, and the time-out warning is logged (by the ExitDeadline, before it ends the
// process, when the bound came first there). Nothing `shutdown` throws escapes (a cancelled wait
// in it ends it).
bool shut_down_engine(const core::engine::KestrivalEngine& engine,
                      const std::function<void(const core::engine::KestrivalEngine&)>& shutdown,
                      std::chrono::steady_clock::time_point until);

// The exit path's bound as a last resort: armed once the event loop has ended, it ends the
// process at once with the request's code when the bound passes before the destructor, at the
// end of the exit path, disarms it (an engine shutdown still running then was cut off: the
// time-out warning is logged first). So no teardown (a host's windows, the keyboard's display
// connection, a display that stopped answering) holds the process past the bound.
class ExitDeadline {
 public:
  ExitDeadline() = default;
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

  // From `requested` (the exit request's instant) on, `limit` at most; a later call changes
  // nothing. Any thread.
  void arm(std::chrono::steady_clock::time_point requested, std::chrono::milliseconds limit,
           int code);

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_changed_;
  bool disarmed_ = false;
  std::thread watch_;
};

// Before the process ends without unwinding (a shutdown cut off at its limit, a failed set-up):
// each of `tasks` is detached, the ones still running with a warning naming them, and the list
// emptied. No task is then left for a join that never comes; the end that follows runs no
// clean-up of the process that they could still be using.
void leave_running(std::vector<sync::Task>& tasks);

// After a shutdown cut off at its limit: what still runs uses what unwinding would destroy, so
// the log is flushed and the process ends here with `code`, no destructor run.
[[noreturn]] void end_process_now(int code);

}  // namespace kestrival::shell
