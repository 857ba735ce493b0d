/*
 * Brings the client up, keeps it to one instance and takes it down again. `set_up` starts the
 * engine, builds the tray from its first snapshot, starts the background tasks and hooks the
 * windows; the tasks go to the caller's list, which decides how long they live. `shut_down_engine`
 * waits for the engine only up to a limit, and `end_process_now` leaves without unwinding.
 * `InstanceLock` holds a file lock for as long as the object lives. `ExitSignals` carries signals
 * through a pipe to a thread that asks the host to exit.
 */
#include "kestrival/shell/lifecycle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/shell/appearance.hpp"
#include "kestrival/shell/forwarder.hpp"
#include "kestrival/shell/heartbeat.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "lib/log_targets.hpp"

namespace kestrival::shell {

namespace {

constexpr std::string_view target = log_targets::app;

TrayState tray_state_of(const core::engine::AppSnapshot& snapshot) {
  // Stays empty when there is no mouse status or it has no percentage, which keeps "unknown" apart
  // from 0.
  std::optional<unsigned> battery;
  if (snapshot.mouse_status && snapshot.mouse_status->battery_percent)
    battery = *snapshot.mouse_status->battery_percent;
  return tray_state(snapshot.connection_status, battery, snapshot.config);
}

}  // namespace

void hook_main_window(Host& host, std::function<core::config::ThemeMode()> theme_mode) {
  if (!host.windows().exists(main_window)) return;
  // The handler outlives this call: it keeps its own copy of `theme_mode` but only a reference to
  // the host, which must therefore outlive it.
  host.windows().on_window_event(main_window, [&host, theme_mode](WindowEvent event) {
    switch (event) {
      case WindowEvent::CloseRequested:
        (void)host.windows().hide(main_window);
        return;
      case WindowEvent::ThemeChanged: {
        // The snapshot is the engine's: never read on the main thread. The task runs on
        // unobserved once its handle goes.
        auto update_icon = [&host, theme_mode](const sync::Context&) {
          // With a fixed theme chosen, a change of the system look leaves the icon alone.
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
  auto engine = hooks.start();
  bodies.register_state(engine);
  // Subscribing comes before the snapshot: a change between the two then still arrives as an
  // event, where the other order would lose it.
  auto events = engine.subscribe();
  const auto first = engine.snapshot();
  auto tray = TrayMenu::install(host, hooks.tray_engine(engine), tray_state_of(first));
  // Only a missing tray fails the set-up; a heartbeat or forwarder that cannot start is just
  // logged. The engine is already started and registered when this error returns.
  if (!tray) return fail(std::move(tray.error()));

  auto heartbeat =
      heartbeat::spawn_install_heartbeat(ctx, [engine] { return engine.inner->read()->config; });
  // Kept, not dropped: the forwarder uses the host and the tray until it is stopped.
  if (heartbeat)
    tasks.push_back(std::move(*heartbeat));
  else
    log::warn(target, "cannot start the install heartbeat: {}", heartbeat.error().message());
  // The forwarder and the icon start from the theme of the same snapshot the tray was built from,
  // so the three agree.
  const auto theme = first.config.theme_mode;
  auto forwarder = spawn_event_forwarder(ctx, host, std::move(events), *tray, theme);
  if (forwarder)
    tasks.push_back(std::move(*forwarder));
  else
    log::warn(target, "cannot start the event forwarder: {}", forwarder.error().message());
  appearance::sync_app_icon(host, theme);
  prepare_hud_window(host);
  // Takes a new snapshot on each call instead of using `first`, so a theme chosen later counts.
  hook_main_window(host, [engine] { return engine.snapshot().config.theme_mode; });
  return {};
}

// Returns true when the shutdown ended within the limit, even by throwing, and false when its task
// could not start or was still running.
bool shut_down_engine(const core::engine::KestrivalEngine& engine,
                      const std::function<void(const core::engine::KestrivalEngine&)>& shutdown,
                      std::chrono::milliseconds limit) {
  const sync::Context scope(sync::system_clock());
  // Engine and function are captured by value because the task can outlast this call and the
  // caller's references.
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
    log::warn(target, "cannot start the engine's shutdown: {}", task.error().message());
    return false;
  }
  // A handle dropped at the limit leaves the unfinished shutdown running on.
  if (task->join_for(scope, limit)) return true;
  log::warn(target, "{}", shutdown_timed_out);
  return false;
}

void ignore_write_signals() {
  // A reader of the standard streams that went away, or a file-size limit, then fails the write
  // (EPIPE, EFBIG) as a full disk does, and the write's owner reports it.
  process::ignore_sigpipe();
  struct sigaction action {};
  // An ignored signal stays ignored across `exec`, unlike one with a handler, so a program started
  // from here inherits this unless it is reset.
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

void end_process_now(int code) {
  // `_exit` runs no destructors or exit handlers and leaves stdio buffers unwritten, so whatever
  // must get out is flushed first. Threads still running are simply ended.
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// The lock is the `flock`, not the file: the kernel drops it when the process ends, however that
// happens, so a file left behind blocks nobody.
Result<InstanceLock, InstanceLock::Error> InstanceLock::acquire(const std::filesystem::path& folder,
                                                                Folder kind) {
  if (auto made = kind == Folder::Private ? fs::create_private_dir(folder)
                                          : fs::create_dir_all_owner_only(folder);
      !made)
    return fail(Error{
        false, fmt::format("cannot make {}: {}", folder.native(), fs::display(made.error()))});
  const auto file = folder / instance_lock_name;
  // A `flock` belongs to the open file description, so a child inheriting the descriptor would
  // keep the lock after this process ends; `O_CLOEXEC` prevents that across `exec`. `O_NOFOLLOW`
  // refuses a symbolic link in the file's place.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return fail(
        Error{false, fmt::format("cannot open {}: {}", file.native(), std::strerror(errno))});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since `close` may overwrite `errno`. The error's flag is true only for
    // EWOULDBLOCK, meaning another holder has the lock; other failures leave it false.
    const int error_number = errno;
    ::close(fd);
    return fail(Error{error_number == EWOULDBLOCK, fmt::format("cannot lock {}: {}", file.native(),
                                                               std::strerror(error_number))});
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The write end of the running watcher's pipe; the handler may only do what is signal-safe.
std::atomic<int> signal_pipe{-1};

extern "C" void on_exit_signal(int signal_number) {
  // -1 means no watcher is running, and the signal is then dropped.
  const int fd = signal_pipe.load();
  const auto byte = static_cast<unsigned char>(signal_number);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}

}  // namespace

Result<ExitSignals, std::string> ExitSignals::start(Host& host) {
  int pipe_fds[2];
  // Non-blocking, so the handler cannot hang on a full pipe. A byte lost that way does no harm:
  // the full pipe already holds others that wake the watcher.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail(std::string(std::strerror(errno)));
  const int wake_fd = eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    const std::string error = std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return fail(error);
  }
  // Set before the handlers are installed, so the first signal already finds the pipe.
  signal_pipe.store(pipe_fds[1]);
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : exit_signal_numbers)
    ::sigaction(signal_number, &action, nullptr);
  const int read_fd = pipe_fds[0];
  std::thread watcher([&host, read_fd, wake_fd] {
    pollfd fds[2] = {{read_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        // `poll` is not restarted after a handler even with `SA_RESTART`, so the retry is done by
        // hand.
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the pipe, so a stop wins over a signal that is still waiting.
      if (fds[1].revents != 0) return;
      unsigned char signal_number = 0;
      // Once the destructor has closed the write end this reads 0 bytes, and the loop goes round
      // until the wake arrives.
      if (::read(read_fd, &signal_number, 1) == 1) {
        log::info(target, "signal {} received; exiting", signal_number);
        host.exit(0);
      }
    }
  });
  return ExitSignals(read_fd, wake_fd, std::move(watcher));
}

ExitSignals::ExitSignals(int signal_fd, int wake_fd, std::thread watcher)
    : signal_fd_(signal_fd), wake_fd_(wake_fd), watcher_(std::move(watcher)) {}

// The watcher captured the descriptors by value and not this object, so a move does not disturb
// it. The source is left with -1 and no thread, which makes its destructor do nothing.
ExitSignals::ExitSignals(ExitSignals&& other) noexcept
    : signal_fd_(std::exchange(other.signal_fd_, -1)),
      wake_fd_(std::exchange(other.wake_fd_, -1)),
      watcher_(std::move(other.watcher_)) {}

ExitSignals::~ExitSignals() {
  if (watcher_.joinable()) {
    // The order matters: default handling returns first so that no new signal enters the handler,
    // then the write end is withdrawn and closed, then the watcher is woken and joined. The
    // descriptors it polls are closed only after the join.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal_number : exit_signal_numbers)
      ::sigaction(signal_number, &action, nullptr);
    const int write_fd = signal_pipe.exchange(-1);
    if (write_fd >= 0) ::close(write_fd);
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    watcher_.join();
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

}  // namespace kestrival::shell
