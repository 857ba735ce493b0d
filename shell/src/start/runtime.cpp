#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "kestrival/base/log.hpp"
#include "kestrival/core/engine/control/config_commit.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/input/ime/socket_path.hpp"
#include "kestrival/platform/audio_out/fake.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/platform/keyboard/unavailable.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/shell/client.hpp"
#include "kestrival/shell/download_sources.hpp"
#include "kestrival/shell/lifecycle.hpp"
#include "kestrival/shell/session_ports.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/shell/sim_time_scale.hpp"
#include "kestrival/sim/mouse.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {

namespace cb = platform::corebluetooth;
using core::engine::KestrivalEngine;

namespace {

// The recording keyboard's record, read by the sim-control socket's `keys`: what a long text
// types and then some, however long the client runs without being asked.
constexpr std::size_t kept_key_events = 20'000;

// The tray's actions on the engine.
class EngineTray final : public TrayEngine {
 public:
  EngineTray(KestrivalEngine engine, sync::Context ctx)
      : engine_(std::move(engine)), ctx_(std::move(ctx)) {}
  Result<void, std::string> patch_config(json::Value patch) override {
    auto done = core::engine::patch_config(engine_, ctx_, std::move(patch));
    if (!done) return fail(std::move(done.error()));
    return {};
  }
  void disconnect() override { core::engine::disconnect(engine_, ctx_); }
  void connect() override { core::engine::connect(engine_, ctx_); }
  TrayState tray_state() override {
    const auto snapshot = engine_.snapshot();
    std::optional<unsigned> battery;
    if (snapshot.mouse_status && snapshot.mouse_status->battery_percent)
      battery = *snapshot.mouse_status->battery_percent;
    return shell::tray_state(snapshot.connection_status, battery, snapshot.config);
  }

 private:
  KestrivalEngine engine_;
  sync::Context ctx_;
};

// Until set-up has registered the bodies, every command waits for it as the state's absence;
// so it does again once the exit has closed the table, which then waits for the calls running.
class LateDispatcher final : public CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view command) const override {
    const auto* info = commands::find_command(command);
    if (!info) return std::nullopt;
    return info->runs;
  }
  Outcome run(const Call& call) override {
    return with_bodies<Outcome>(call, [&](commands::Dispatcher table) { return table.run(call); });
  }
  WrittenOutcome run_written(const Call& call) override {
    return with_bodies<WrittenOutcome>(
        call, [&](commands::Dispatcher table) { return table.run_written(call); });
  }
  void attach(commands::CommandBodies& bodies) {
    std::lock_guard lock(mutex_);
    bodies_ = &bodies;
  }
  // Refuses every later call and waits up to `limit` for those running (their bodies use the
  // host); false when some still run.
  bool close(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    bodies_ = nullptr;
    return idle_.wait_for(lock, limit, [&] { return running_ == 0; });
  }

 private:
  template <class Answer, class Run>
  Answer with_bodies(const Call& call, const Run& run) {
    commands::CommandBodies* bodies = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!bodies_) return fail(commands::state_not_managed(call.command));
      bodies = bodies_;
      ++running_;
    }
    struct Finished {
      LateDispatcher& table;
      ~Finished() {
        std::lock_guard lock(table.mutex_);
        if (--table.running_ == 0) table.idle_.notify_all();
      }
    } finished{*this};
    return run(commands::Dispatcher(*bodies));
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  commands::CommandBodies* bodies_ = nullptr;
  std::size_t running_ = 0;
};

// The display's keyboard. Without any display named the client runs in the simulation's rig,
// whose keys are recorded for the sim-control socket (`recording` points at them); a display
// whose keys cannot be posted gets a keyboard that says why at each post, so every delivery
// reports that nothing arrived.
std::unique_ptr<platform::Keyboard> open_keyboard(platform::RecordingKeyboard*& recording) {
  auto keyboard = platform::X11Keyboard::open("");
  if (keyboard) return session_keyboard(std::move(*keyboard));
  const platform::X11KeyboardError& error = keyboard.error();
  if (error.kind == platform::X11KeyboardError::Kind::NoDisplay && error.display_name.empty()) {
    log::warn(log_targets::app, "no display: key events are recorded only");
    auto fake =
        std::make_unique<platform::RecordingKeyboard>(sync::system_clock(), kept_key_events);
    recording = fake.get();
    return fake;
  }
  const std::string why = platform::display(error);
  log::warn(log_targets::app, "no X11 keyboard ({}): dictated text is left in the clipboard", why);
  return std::make_unique<platform::UnavailableKeyboard>(why);
}

}  // namespace

struct ClientRuntime::Impl {
  sync::Context root{sync::system_clock()};
  std::shared_ptr<sync::BlockingPool> pool;
  std::shared_ptr<cb::SimRadio> radio;
  std::shared_ptr<sim::SimMouse> mouse;
  std::unique_ptr<platform::Keyboard> keyboard;
  std::unique_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::audio_out::FakeHost> audio_out =
      std::make_shared<platform::audio_out::FakeHost>();
  platform::FakeInputSources input_sources;
  std::unique_ptr<audio_driver::DriverInstaller> driver_installer;
  DownloadSources downloads = download_sources_from_environment();
  std::shared_ptr<SimControl> sim_control;
  std::unique_ptr<SimControlServer> sim_control_server;
  std::shared_ptr<const input::ime::ImeInputSources> ime_sources;
  std::unique_ptr<EngineBodies> bodies;
  std::unique_ptr<EngineTray> tray;
  LateDispatcher dispatcher;
  std::vector<sync::Task> tasks;  // the heartbeat and the forwarder
  std::atomic<bool> restart_requested{false};
  // The simulated link's waits, shortened for tests (1: real time).
  double sim_time_scale = 1.0;

  Result<KestrivalEngine, std::string> start_engine() {
    core::engine::EngineSetup setup;
    setup.pool = pool;
    setup.asr = std::make_shared<asr::AsrRunner>(*pool);
    setup.ime_sources = ime_sources;
    setup.ime_socket = input::ime::ime_socket_path();
    setup.ports.keyboard = keyboard.get();
    setup.ports.clipboard = clipboard.get();
    setup.ports.audio_out = audio_out;
    setup.ports.hid = &mouse->hid();
    setup.ports.model_source = downloads.model;
    setup.ports.runtime_sources = downloads.runtime;
    setup.config_path = core::config::AppConfig::config_file_path();
    setup.timings.transport = transport::Timings{}.paced(sim_time_scale);
    return KestrivalEngine::start(std::move(setup));
  }
};

Result<std::unique_ptr<ClientRuntime>, std::string> ClientRuntime::create() {
  auto impl = std::make_unique<Impl>();
  auto pool = sync::BlockingPool::start(core::engine::engine_pool_size, "kestrival-pool");
  if (!pool) return fail(fmt::format("cannot start the blocking pool: {}", pool.error().message()));
  impl->pool = std::move(*pool);
  auto radio = cb::SimRadio::create(sync::system_clock());
  if (!radio) return fail(fmt::format("cannot start the radio: {}", radio.error().message()));
  impl->radio = *radio;
  (void)cb::install_bluetooth_system(impl->radio);
  // The radio is the simulated one, so its waits may be shortened.
  if (auto scale = sim_time_scale_from_environment(); !scale) {
    log::warn(log_targets::app, "{}", scale.error());
  } else if (*scale) {
    impl->sim_time_scale = **scale;
    log::info(log_targets::app, "{}={}: the simulated mouse's and the transport's waits run at {}×",
              kSimTimeScaleVariable, impl->sim_time_scale, impl->sim_time_scale);
  }
  sim::MouseConfig mouse;
  mouse.timings = sim::MouseTimings{}.paced(impl->sim_time_scale);
  impl->mouse = sim::SimMouse::create(*impl->radio, std::move(mouse));
  platform::RecordingKeyboard* recording = nullptr;
  impl->keyboard = open_keyboard(recording);
  for (const std::string& warning : impl->downloads.warnings)
    log::warn(log_targets::app, "{}", warning);
  impl->sim_control = std::make_shared<SimControl>(impl->mouse, recording);
  if (auto server = SimControlServer::start(sim_control_socket_path(), impl->sim_control); server)
    impl->sim_control_server = std::move(*server);
  else
    log::warn(log_targets::app, "no sim-control socket: {}", server.error());
  impl->clipboard = session_clipboard();
  impl->driver_installer = std::make_unique<audio_driver::DriverInstaller>(
      impl->audio_out, *impl->pool, impl->downloads.driver);
  return std::unique_ptr<ClientRuntime>(new ClientRuntime(std::move(impl)));
}

ClientRuntime::ClientRuntime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientRuntime::~ClientRuntime() = default;

SimControl& ClientRuntime::sim_control() {
  return *impl_->sim_control;
}

CommandDispatcher& ClientRuntime::dispatcher() {
  return impl_->dispatcher;
}

HostResult<void> ClientRuntime::set_up(Host& host) {
  auto& impl = *impl_;
  impl.ime_sources = std::make_shared<input::ime::ImeInputSources>(impl.input_sources,
                                                                   host.main_thread().poster());
  ShellPorts ports;
  ports.host = &host;
  ports.clipboard = impl.clipboard.get();
  ports.keyboard = impl.keyboard.get();
  ports.audio_out = impl.audio_out;
  ports.pool = impl.pool.get();
  ports.driver_installer = impl.driver_installer.get();
  ports.updater_section = updater::shipped_updater_section();
  // An installed update ends the loop as a quit does; the caller starts the new program after
  // the engine's shutdown.
  ports.restart = [&impl, &host] {
    impl.restart_requested = true;
    host.exit(0);
  };
  impl.bodies = std::make_unique<EngineBodies>(impl.root, std::move(ports));
  EngineHooks hooks{[&impl] { return impl.start_engine(); },
                    [&impl](const KestrivalEngine& engine) {
                      core::engine::shutdown(engine, impl.root.child(shutdown_limit));
                    },
                    [&impl](const KestrivalEngine& engine) -> TrayEngine& {
                      impl.tray = std::make_unique<EngineTray>(engine, impl.root);
                      return *impl.tray;
                    }};
  impl.dispatcher.attach(*impl.bodies);
  auto ready = shell::set_up(host, *impl.bodies, hooks, impl.root, impl.tasks);
  // The process ends at once after a failed set-up: what it started before is not waited for.
  if (!ready) leave_running(impl.tasks);
  return ready;
}

bool ClientRuntime::restart_requested() const {
  return impl_->restart_requested;
}

namespace {

bool shut_down_in_time(ClientRuntime::Impl& impl, std::chrono::steady_clock::time_point until) {
  const auto left = [until] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  };
  if (!impl.bodies) return true;
  const auto engine = impl.bodies->state();
  if (!engine) return true;
  if (!shut_down_engine(
          *engine,
          [&impl, until](const KestrivalEngine& e) {
            core::engine::shutdown(e, impl.root.child_until(until));
          },
          until)) {
    impl.root.stop();
    return false;
  }
  // Every thread that uses the host or the tray ends before they go: the stopped context ends
  // the forwarder, the heartbeat and the waits of running commands.
  impl.root.stop();
  if (!impl.dispatcher.close(left())) return false;
  const sync::Context waiting(sync::system_clock());
  for (auto& task : impl.tasks)
    if (!task.join_for(waiting, left())) return false;
  // A job still queued or running on the pool (the input method's status refresh) may use the
  // host and the members that go before the pool.
  if (impl.pool->wait_idle(waiting.child(left()))) return true;
  log::warn(log_targets::app, "a blocking job still runs as the client ends: left running");
  return false;
}

}  // namespace

bool ClientRuntime::shut_down(std::chrono::steady_clock::time_point until) {
  auto& impl = *impl_;
  if (shut_down_in_time(impl, until)) return true;
  leave_running(impl.tasks);
  return false;
}

}  // namespace kestrival::shell
