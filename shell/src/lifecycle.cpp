#include "kestrival/shell/lifecycle.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "kestrival/base/log.hpp"
#include "kestrival/shell/appearance.hpp"
#include "kestrival/shell/forwarder.hpp"
#include "kestrival/shell/heartbeat.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "lib/log_targets.hpp"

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
      case WindowEvent::ThemeChanged:
        // The snapshot is the engine's: never read on the main thread.
        std::thread([&host, theme_mode] {
          if (theme_mode() == core::config::ThemeMode::System)
            appearance::sync_app_icon(host, core::config::ThemeMode::System);
        }).detach();
        return;
    }
  });
}

HostResult<void> set_up(Host& host, EngineBodies& bodies, const EngineHooks& hooks,
                        const sync::Context& ctx) {
  auto engine = hooks.start();
  bodies.register_state(engine);
  auto events = engine.subscribe();
  const auto first = engine.snapshot();
  auto tray = TrayMenu::install(host, hooks.tray_engine(engine), tray_state_of(first));
  if (!tray) return fail(std::move(tray.error()));

  auto heartbeat =
      heartbeat::spawn_install_heartbeat(ctx, [engine] { return engine.inner->read()->config; });
  if (heartbeat) heartbeat->detach();
  const auto theme = first.config.theme_mode;
  auto forwarder = spawn_event_forwarder(ctx, host, std::move(events), *tray, theme);
  if (forwarder)
    forwarder->detach();
  else
    log::warn(target, "cannot start the event forwarder: {}", forwarder.error().message());
  appearance::sync_app_icon(host, theme);
  prepare_hud_window(host);
  hook_main_window(host, [engine] { return engine.snapshot().config.theme_mode; });
  return {};
}

bool shut_down_engine(const core::engine::KestrivalEngine& engine,
                      const std::function<void(const core::engine::KestrivalEngine&)>& shutdown,
                      std::chrono::milliseconds limit) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread([engine, shutdown, done] {
    shutdown(engine);
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  if (done->cv.wait_for(lock, limit, [&] { return done->done; })) return true;
  log::warn(target, "{}", shutdown_timed_out);
  return false;
}

namespace {

sigset_t exit_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_exit_signals() {
  const sigset_t set = exit_signal_set();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<ExitSignals, std::string> ExitSignals::start(Host& host) {
  const sigset_t set = exit_signal_set();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
    return fail(std::string(std::strerror(rc)));
  const int signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (signal_fd < 0) return fail(std::string(std::strerror(errno)));
  const int wake_fd = eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    const std::string error = std::strerror(errno);
    ::close(signal_fd);
    return fail(error);
  }
  std::thread watcher([&host, signal_fd, wake_fd] {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        log::info(target, "signal {} received; exiting", info.ssi_signo);
        host.exit(0);
      }
    }
  });
  return ExitSignals(signal_fd, wake_fd, std::move(watcher));
}

ExitSignals::ExitSignals(int signal_fd, int wake_fd, std::thread watcher)
    : signal_fd_(signal_fd), wake_fd_(wake_fd), watcher_(std::move(watcher)) {}

ExitSignals::ExitSignals(ExitSignals&& other) noexcept
    : signal_fd_(std::exchange(other.signal_fd_, -1)),
      wake_fd_(std::exchange(other.wake_fd_, -1)),
      watcher_(std::move(other.watcher_)) {}

ExitSignals::~ExitSignals() {
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    watcher_.join();
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

}  // namespace kestrival::shell
