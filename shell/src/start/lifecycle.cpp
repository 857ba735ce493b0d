#include "kestrival/shell/lifecycle.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/thread_start.hpp"
#include "kestrival/shell/appearance.hpp"
#include "kestrival/shell/forwarder.hpp"
#include "kestrival/shell/heartbeat.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {

namespace {

constexpr std::string_view target = log_targets::app;

TrayState tray_state_of(const core::engine::AppSnapshot& snapshot) {
  std::optional<unsigned> battery;
  if (snapshot.mouse_status && snapshot.mouse_status->battery_percent)
    battery = *snapshot.mouse_status->battery_percent;
  return tray_state(snapshot.connection_status, battery, snapshot.config);
}

}  // namespace

void hook_main_window(Host& host, std::function<core::config::ThemeMode()> theme_mode) {
  if (!host.windows().exists(main_window)) return;
  host.windows().on_window_event(main_window, [&host, theme_mode](WindowEvent event) {
    switch (event) {
      case WindowEvent::CloseRequested:
        (void)host.windows().hide(main_window);
        return;
      case WindowEvent::ThemeChanged: {
        // The snapshot is the engine's: never read on the main thread. The task runs on
        // unobserved once its handle goes.
        auto update_icon = [&host, theme_mode](const sync::Context&) {
          if (theme_mode() == core::config::ThemeMode::System)
            appearance::sync_app_icon(host, core::config::ThemeMode::System);
        };
        auto task = sync::Task::spawn("theme-icon", sync::Context(sync::system_clock()),
                                      std::move(update_icon));
        if (!task) log::warn(target, "cannot start the icon update: {}", task.error().message());
        return;
      }
    }
  });
}

HostResult<void> set_up(Host& host, EngineBodies& bodies, const EngineHooks& hooks,
                        const sync::Context& ctx, std::vector<sync::Task>& tasks) {
  auto started = hooks.start();
  if (!started) return fail(std::move(started.error()));
  const auto engine = std::move(*started);
  bodies.register_state(engine);
  auto events = engine.subscribe();
  const auto first = engine.snapshot();
  auto tray = TrayMenu::install(host, hooks.tray_engine(engine), tray_state_of(first));
  if (!tray) return fail(std::move(tray.error()));

  auto heartbeat =
      heartbeat::spawn_install_heartbeat(ctx, [engine] { return engine.current_config(); });
  // Kept, not dropped: the forwarder uses the host and the tray until it is stopped.
  if (heartbeat)
    tasks.push_back(std::move(*heartbeat));
  else
    log::warn(target, "cannot start the install heartbeat: {}", heartbeat.error().message());
  const auto theme = first.config.theme_mode;
  // Without it the windows would never hear of the engine: the client cannot run.
  auto forwarder = spawn_event_forwarder(
      ctx, host, std::move(events),
      [engine] {
        return EngineNow{engine.snapshot(), engine.mouse_buttons_held()};
      },
      *tray, theme);
  if (!forwarder)
    return fail(fmt::format("cannot start the event forwarder: {}", forwarder.error().message()));
  tasks.push_back(std::move(*forwarder));
  appearance::sync_app_icon(host, theme);
  prepare_hud_window(host);
  hook_main_window(host, [engine] { return engine.snapshot().config.theme_mode; });
  return {};
}

namespace {

// The engine's shutdown as the exit sees it. The shutdown's deadline, the wait that decides the
// warning and the exit's last resort fall due at one instant: whichever of the wait and the last
// resort finds the shutdown cut off says so, once, and the last resort says it before it ends
// the process.
enum class EngineShutdown { NotRunning, Running, InTime, CutOff };
std::atomic<EngineShutdown> engine_shutdown{EngineShutdown::NotRunning};

void note_cut_off() {
  auto running = EngineShutdown::Running;
  if (engine_shutdown.compare_exchange_strong(running, EngineShutdown::CutOff))
    log::warn(target, "{}", shutdown_timed_out);
}

// A shutdown that returned at its deadline was cut off there, though it returned.
bool ended_in_time(sync::Task& task, const sync::Context& scope,
                   std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  if (!task.join_for(scope, std::max(left, std::chrono::milliseconds(0))) ||
      std::chrono::steady_clock::now() >= until)
    return false;
  auto running = EngineShutdown::Running;
  return engine_shutdown.compare_exchange_strong(running, EngineShutdown::InTime);
}

}  // namespace

bool shut_down_engine(const core::engine::KestrivalEngine& engine,
                      const std::function<void(const core::engine::KestrivalEngine&)>& shutdown,
                      std::chrono::steady_clock::time_point until) {
  const sync::Context scope(sync::system_clock());
  engine_shutdown = EngineShutdown::Running;
  auto task = sync::Task::spawn("engine-shutdown", scope, [engine, shutdown](const sync::Context&) {
    // Cut off at the limit, the shutdown's waits are cancelled while it runs on; nothing it
    // throws may leave the task, which would end the process abnormally.
    try {
      shutdown(engine);
    } catch (...) {
      // Ended either way: a cancelled wait is how the cut-off shutdown stops.
    }
  });
  if (!task) {
    engine_shutdown = EngineShutdown::NotRunning;
    log::warn(target, "cannot start the engine's shutdown: {}", task.error().message());
    return false;
  }
  // A handle dropped at the limit leaves the unfinished shutdown running on.
  if (ended_in_time(*task, scope, until)) return true;
  note_cut_off();
  return false;
}

void leave_running(std::vector<sync::Task>& tasks) {
  for (auto& task : tasks) {
    if (!task.is_finished())
      log::warn(target, "the task {} still runs as the client ends: left running", task.name());
    task.detach();
  }
  tasks.clear();
}

ExitDeadline::~ExitDeadline() {
  if (!watch_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  disarmed_changed_.notify_all();
  watch_.join();
}

void ExitDeadline::arm(std::chrono::steady_clock::time_point requested,
                       std::chrono::milliseconds limit, int code) {
  // The watch waits for this lock before it starts to wait.
  std::lock_guard lock(mutex_);
  if (watch_.joinable()) return;
  auto watch = sync::start_thread("exit-deadline", [this, requested, limit, code] {
    std::unique_lock lock(mutex_);
    if (disarmed_changed_.wait_until(lock, requested + limit, [this] { return disarmed_; })) return;
    note_cut_off();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - requested);
    log::warn(target,
              "the exit's clean-up still runs {} ms after the exit request (bound {} ms): "
              "the process ends now",
              took.count(), limit.count());
    end_process_now(code);
  });
  if (!watch) {
    log::warn(target, "the exit's bound is not watched: {}", watch.error().message());
    return;
  }
  watch_ = std::move(*watch);
}

void end_process_now(int code) {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace kestrival::shell
