#include "kestrival/shell/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/shell/client.hpp"
#include "kestrival/shell/desktop_module.hpp"
#include "kestrival/shell/embedded_asset_source.hpp"
#include "kestrival/shell/instance_handoff.hpp"
#include "kestrival/shell/instance_lock.hpp"
#include "kestrival/shell/lifecycle.hpp"
#include "kestrival/shell/loopback_host.hpp"
#include "kestrival/shell/process_signals.hpp"
#include "kestrival/shell/relaunch.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/shell/standard_streams.hpp"
#include "kestrival/shell/window_request.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {

namespace {

// Taken before anything can replace the program's file.
Relaunch this_process;

// How long the main window may take to come forward for a second start.
constexpr std::chrono::milliseconds bring_within = std::chrono::seconds(2);

constexpr std::string_view usage =
    "usage: kestrival-client                          the desktop window (an X11 display)\n"
    "       kestrival-client --loopback-host [PORT]   the pages over HTTP on 127.0.0.1\n"
    "       kestrival-client --sim-control COMMAND... one command to the running client's\n"
    "                                                 simulated mouse (see shell/README.md)\n"
    "       kestrival-client --help                   this text\n";

// After the event loop: the engine's shutdown, then the loop's exit code, or the installed
// program in this process when an update asked for the restart. The exit path is bounded from
// the exit request: a shutdown cut off there ends the process without unwinding, and `deadline`
// ends it as well when the teardown after the shutdown (the host's, the runtime's) outlasts the
// bound. A failed set-up ends it at once too, as its started part may still be winding down.
int run_client(Host& host, ClientRuntime& runtime, ExitDeadline& deadline,
               const std::function<int()>& loop, WindowRequestServer* window_requests,
               WindowRequestServer::BringForward bring_forward) {
  if (auto ready = runtime.set_up(host); !ready) {
    fmt::print(stderr, "kestrival-client: set-up failed: {}; not started\n", ready.error());
    end_process_now(101);
  }
  if (window_requests) window_requests->running(std::move(bring_forward));
  const int code = loop();
  const auto requested = host.exit_requested_at().value_or(std::chrono::steady_clock::now());
  deadline.arm(requested, shutdown_limit, code);
  // A start from now on waits for this client's end instead of asking for its window.
  if (window_requests) window_requests->quitting();
  const bool finished = runtime.shut_down(requested + shutdown_limit);
  if (runtime.restart_requested()) {
    std::fflush(stdout);
    std::fflush(stderr);
    auto started = replace_process(this_process);
    fmt::print(stderr, "kestrival-client: no restart after the update: {}\n", started.error());
  }
  if (!finished) end_process_now(code);
  return code;
}

// Unwatched, an interrupt or a termination request would end the client without its shutdown.
// The exit's bound starts with the signal, on the watcher's thread.
std::optional<ExitSignals> watch_exit_signals(Host& host, ExitDeadline& deadline) {
  auto signals = ExitSignals::start(host, [&host, &deadline] {
    deadline.arm(host.exit_requested_at().value_or(std::chrono::steady_clock::now()),
                 shutdown_limit, 0);
  });
  if (!signals) {
    fmt::print(stderr, "kestrival-client: signals not watched: {}; not started\n", signals.error());
    return std::nullopt;
  }
  return std::move(*signals);
}

// `--sim-control <command...>`: one line to the running client's sim-control socket; a WAV or a
// file to pick named relative to here is sent as an absolute path.
int sim_control(int argc, char** argv) {
  std::string line;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    const std::string_view command = argv[2];
    if ((i == 4 && command == "hold") || (i == 3 && command == "pick-file"))
      word = std::filesystem::absolute(word);
    line += (line.empty() ? "" : " ") + word;
  }
  return send_sim_command(sim_control_socket_path(), line);
}

int run_loopback(std::uint16_t port, const AssetSource& assets, ClientRuntime& runtime,
                 WindowRequestServer* window_requests, ExitDeadline& deadline) {
  auto host = LoopbackHost::start(assets, runtime.dispatcher(), port);
  if (!host) {
    fmt::print(stderr, "cannot start the loopback host: {}\n", host.error());
    return 101;
  }
  auto signals = watch_exit_signals(**host, deadline);
  if (!signals) return 101;
  // The socket's pick-file answers this host's dialog, never one that is gone.
  runtime.sim_control().set_file_dialog([raw = host->get()](std::optional<std::string> path) {
    raw->answer_pick_file(std::move(path));
  });
  struct Detach {
    SimControl& control;
    ~Detach() { control.set_file_dialog(nullptr); }
  } detach{runtime.sim_control()};
  fmt::print("main: {}\nhud: {}\n", (*host)->page_url(main_window), (*host)->page_url(hud_window));
  std::fflush(stdout);
  return run_client(
      **host, runtime, deadline, [&] { return (*host)->run(); }, window_requests,
      []() -> Result<void, std::string> {
        return fail(std::string("its pages are served over HTTP, in no window of its own"));
      });
}

// The stored theme, read before the windows exist (the engine loads the record only later), so
// that they open in it; none for the system's.
std::optional<Appearance> configured_appearance() {
  switch (core::config::AppConfig::stored_theme_mode()) {
    case core::config::ThemeMode::Dark:
      return Appearance::Dark;
    case core::config::ThemeMode::Light:
      return Appearance::Light;
    case core::config::ThemeMode::System:
      break;
  }
  return std::nullopt;
}

int run_desktop(const AssetSource& assets, ClientRuntime& runtime,
                WindowRequestServer* window_requests, ExitDeadline& deadline) {
  auto data = fs::data_dir();
  const auto data_dir = data ? *data : std::filesystem::path("kestrival-data");
  DesktopHost* started = nullptr;
  // The exit's bound starts with the signal, off the main loop (the host takes the signals).
  const auto arm = [&started, &deadline] {
    deadline.arm(started->exit_requested_at().value_or(std::chrono::steady_clock::now()),
                 shutdown_limit, 0);
  };
  auto host = start_desktop_host(
      assets, runtime.dispatcher(),
      {.data_dir = data_dir, .theme = configured_appearance(), .after_exit_signal = arm});
  if (!host) {
    fmt::print(stderr, "cannot start the desktop host: {}\n", host.error());
    return 101;
  }
  started = host->get();
  return run_client(
      **host, runtime, deadline, [&] { return (*host)->run(); }, window_requests,
      [raw = host->get()] { return bring_main_window_forward(*raw, bring_within); });
}

// The single-instance locks of the data folder and of the configuration folder (one when they
// are the same), so that two clients sharing either never run at once. When another client
// holds one, the exit code of this start: 0 when the client of this data folder brought its
// window forward (a desktop without a tray has no other way back to a closed window), else 1
// with the reason on standard error; 1 as well when the data folder is not this user's own or
// its lock cannot be taken at all (a start that cannot be sure it is alone there would share
// its sockets and recordings). The configuration folder's lock that cannot be taken for any
// other reason (a folder without write access, a read-only mount, a file system without locks)
// only warns: the client runs with the configuration it can read.
std::optional<int> lock_folders(std::vector<InstanceLock>& locks) {
  const std::pair<Result<std::filesystem::path, fs::FsError>, InstanceLock::Folder> folders[] = {
      {fs::data_dir(), InstanceLock::Folder::Private},
      {fs::config_dir(), InstanceLock::Folder::Existing}};
  std::vector<std::filesystem::path> locked;
  for (const auto& [folder, kind] : folders) {
    if (!folder) continue;  // no home: no folder another client could share
    std::error_code ec;
    const auto same = std::filesystem::weakly_canonical(*folder, ec);
    if (std::ranges::find(locked, same) != locked.end()) continue;
    locked.push_back(same);
    auto lock = InstanceLock::acquire(*folder, kind);
    if (lock) {
      locks.push_back(std::move(*lock));
      continue;
    }
    switch (lock.error().cause) {
      case InstanceLock::Cause::HeldElsewhere: {
        if (kind != InstanceLock::Folder::Private) {
          fmt::print(stderr, "kestrival-client: already running for {}; not started again\n",
                     folder->native());
          return 1;
        }
        auto handed =
            hand_off(*folder, window_socket_path(), handoff_limit, early_exit_signal_fd());
        switch (handed.outcome) {
          case Handoff::Outcome::Run:
            locks.push_back(std::move(*handed.lock));
            continue;
          case Handoff::Outcome::BroughtForward:
            fmt::print("kestrival-client: already running for {}; its window was brought forward\n",
                       folder->native());
            return 0;
          case Handoff::Outcome::NotStarted:
            fmt::print(stderr, "kestrival-client: already running for {} ({}); not started again\n",
                       folder->native(), handed.reason);
            return 1;
          case Handoff::Outcome::Interrupted:
            fmt::print(stderr,
                       "kestrival-client: already running for {}; stopped waiting for it, not "
                       "started\n",
                       folder->native());
            return 1;
        }
        return 1;
      }
      case InstanceLock::Cause::ForeignFolder:
      case InstanceLock::Cause::Unavailable:
        if (lock.error().cause == InstanceLock::Cause::ForeignFolder ||
            kind == InstanceLock::Folder::Private) {
          fmt::print(stderr, "kestrival-client: no single-instance lock ({}); not started\n",
                     lock.error().text);
          return 1;
        }
        log::warn(log_targets::app, "no single-instance lock ({}); started without it",
                  lock.error().text);
        continue;
    }
  }
  return std::nullopt;
}

}  // namespace

int run(int argc, char** argv) {
  open_closed_standard_streams();
  ignore_write_signals();
  catch_early_exit_signals();
  log::init();
  this_process = relaunch_of_this_process(argc, argv);
  const std::string_view first = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
  if (first == "--sim-control") return sim_control(argc, argv);
  // The arguments are read before anything starts: a wrong one, or a request for the usage,
  // touches nothing and logs nothing.
  if (first == "--help" || first == "-h") {
    fmt::print("{}", usage);
    return 0;
  }
  const bool loopback = first == "--loopback-host";
  std::uint16_t port = 0;
  if (loopback && argc >= 3) {
    const std::string_view text = argv[2];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size()) {
      fmt::print(stderr, "kestrival-client: not a port: {}\n", text);
      return 2;
    }
  }
  if (!loopback && argc >= 2) {
    fmt::print(stderr, "{}", usage);
    return 2;
  }
  if (!loopback) prepare_desktop_environment();  // before the runtime's threads
  // Before anything of the data folder or the configuration is touched: a second client would
  // take the first one's sockets and lose its settings changes.
  // The window requests' socket goes after the locks: a start waiting on this client's quit
  // finds the lock free by then.
  std::unique_ptr<WindowRequestServer> window_requests;
  std::vector<InstanceLock> instance;
  if (const auto ended = lock_folders(instance)) return *ended;
  // From right after the lock, so that a second start finds this one in every phase.
  if (auto server = WindowRequestServer::start(window_socket_path()); server)
    window_requests = std::move(*server);
  else
    log::warn(log_targets::app, "a second start cannot find this client: {}", server.error());
  EmbeddedAssetSource assets;
  // Goes after the runtime and the host: it bounds their teardown too.
  ExitDeadline deadline;
  auto runtime = ClientRuntime::create();
  if (!runtime) {
    fmt::print(stderr, "kestrival-client: {}\n", runtime.error());
    return 101;
  }
  if (loopback) return run_loopback(port, assets, **runtime, window_requests.get(), deadline);
  return run_desktop(assets, **runtime, window_requests.get(), deadline);
}

}  // namespace kestrival::shell
