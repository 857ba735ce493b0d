/*
 * Builds the client's parts around a simulated radio and mouse, and ties the engine's life to the
 * host's. create() makes what needs no host, set_up() adds the parts that do and hands the shell
 * the hooks that start and stop the engine, and shut_down() ends it. Commands pass through a
 * dispatcher that exists from the start but refuses to run them until set_up() has attached the
 * bodies. The parts borrow from one another by plain pointer, so their owner keeps them in one
 * structure.
 */
#include <fmt/format.h>

#include <atomic>

#include "kestrival/base/log.hpp"
#include "kestrival/core/engine/config_commit.hpp"
#include "kestrival/core/engine/connection.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/input/ime/socket_path.hpp"
#include "kestrival/platform/audio_out/fake.hpp"
#include "kestrival/platform/clipboard/xclip.hpp"
#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/platform/input_sources_fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/shell/client.hpp"
#include "kestrival/shell/download_sources.hpp"
#include "kestrival/shell/lifecycle.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/sim/mouse.hpp"
#include "lib/log_targets.hpp"

namespace kestrival::shell {

namespace cb = platform::corebluetooth;
using core::engine::KestrivalEngine;

namespace {

// The tray's actions on the engine.
class EngineTray final : public TrayEngine {
 public:
  EngineTray(KestrivalEngine engine, sync::Context ctx)
      : engine_(std::move(engine)), ctx_(std::move(ctx)) {}
  // The value of a successful commit is dropped: the tray needs only success or the error text.
  Result<void, std::string> patch_config(json::Value patch) override {
    auto done = core::engine::patch_config(engine_, ctx_, std::move(patch));
    if (!done) return fail(std::move(done.error()));
    return {};
  }
  void disconnect() override { core::engine::disconnect(engine_, ctx_); }
  void connect() override { core::engine::connect(engine_, ctx_); }
  TrayState tray_state() override {
    // One snapshot feeds the whole state, so connection, battery and config belong to the same
    // moment. The battery stays empty when there is no mouse status or the status has no
    // percentage.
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

// Until set-up has registered the bodies, every command waits for it as the state's absence.
class LateDispatcher final : public CommandDispatcher {
 public:
  // Looks only at the command table, so a command can be found before any bodies are attached.
  std::optional<Runs> find(std::string_view command) const override {
    const auto* info = commands::find_command(command);
    if (!info) return std::nullopt;
    return info->runs;
  }
  Outcome run(const Call& call) override {
    commands::CommandBodies* bodies = nullptr;
    {
      // The lock covers only the copy of the pointer. Holding it while the command runs would make
      // a long command block the others.
      std::lock_guard lock(mutex_);
      bodies = bodies_;
    }
    if (!bodies) return fail(commands::state_not_managed(call.command));
    return commands::Dispatcher(*bodies).run(call);
  }
  // Keeps a pointer and takes no ownership, so the bodies must outlive the last run().
  void attach(commands::CommandBodies& bodies) {
    std::lock_guard lock(mutex_);
    bodies_ = &bodies;
  }

 private:
  std::mutex mutex_;
  commands::CommandBodies* bodies_ = nullptr;
};

}  // namespace

// Members are destroyed in reverse order, so one that borrows stands below what it borrows from.
// The sim-control server goes before the mouse and the keyboard its commands may use, and the
// driver installer goes before the pool it was given.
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
  // Atomic, so the restart callback and the reader need not be on the same thread.
  std::atomic<bool> restart_requested{false};

  // Needs ime_sources, which set_up() fills in first. The keyboard, the clipboard and the mouse's
  // HID side are lent as plain pointers, so this structure must outlive the engine's use of them.
  KestrivalEngine start_engine() {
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
    return KestrivalEngine::start(std::move(setup));
  }
};

// Only the pool and the radio are essential, and their failure ends creation. Without an X11
// keyboard a recording one takes its place, and without a control socket the client runs on; both
// cases leave a warning in the log.
Result<std::unique_ptr<ClientRuntime>, std::string> ClientRuntime::create() {
  auto impl = std::make_unique<Impl>();
  auto pool = sync::BlockingPool::start(4, "kestrival-pool");
  if (!pool) return fail(fmt::format("cannot start the blocking pool: {}", pool.error().message()));
  impl->pool = std::move(*pool);
  auto radio = cb::SimRadio::create(sync::system_clock());
  if (!radio) return fail(fmt::format("cannot start the radio: {}", radio.error().message()));
  impl->radio = *radio;
  (void)cb::install_bluetooth_system(impl->radio);
  impl->mouse = sim::SimMouse::create(*impl->radio, {});
  // Stays null when a real keyboard was opened, and SimControl is then given no recording to read.
  const platform::RecordingKeyboard* recording = nullptr;
  if (auto keyboard = platform::X11Keyboard::open(""); keyboard) {
    impl->keyboard = std::move(*keyboard);
  } else {
    log::warn(log_targets::app, "no X11 keyboard: key events are recorded only");
    auto fake = std::make_unique<platform::RecordingKeyboard>(sync::system_clock());
    // Taken before the move, because afterwards only the general Keyboard type is at hand. The
    // object itself stays where it is on the heap, so the pointer remains valid.
    recording = fake.get();
    impl->keyboard = std::move(fake);
  }
  for (const std::string& warning : impl->downloads.warnings)
    log::warn(log_targets::app, "{}", warning);
  impl->sim_control = std::make_shared<SimControl>(impl->mouse, recording);
  if (auto server = SimControlServer::start(sim_control_socket_path(), impl->sim_control); server)
    impl->sim_control_server = std::move(*server);
  else
    log::warn(log_targets::app, "no sim-control socket: {}", server.error());
  impl->clipboard = std::make_unique<platform::XclipClipboard>("");
  impl->driver_installer =
      std::make_unique<audio_driver::DriverInstaller>(impl->audio_out, *impl->pool);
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
  impl.ime_sources =
      std::make_shared<input::ime::ImeInputSources>(impl.input_sources, host.main_thread());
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
    // Set before the exit is asked for, so whoever sees the loop end can already read the request.
    impl.restart_requested = true;
    host.exit(0);
  };
  impl.bodies = std::make_unique<EngineBodies>(impl.root, std::move(ports));
  // The hooks hold a reference to the structure on the heap, not to this function's locals, so
  // they still work after set_up() returns. `ports` has been moved from by now and must not be
  // read again.
  EngineHooks hooks{[&impl] { return impl.start_engine(); },
                    [&impl](const KestrivalEngine& engine) {
                      core::engine::shutdown(engine, impl.root.child(shutdown_limit));
                    },
                    [&impl](const KestrivalEngine& engine) -> TrayEngine& {
                      // The tray gets its own engine handle and is owned here. The returned
                      // reference holds until this hook runs again or the runtime ends.
                      impl.tray = std::make_unique<EngineTray>(engine, impl.root);
                      return *impl.tray;
                    }};
  // Attached before the shell's set-up runs, so commands that arrive during it reach the bodies
  // instead of being refused here.
  impl.dispatcher.attach(*impl.bodies);
  return shell::set_up(host, *impl.bodies, hooks, impl.root);
}

bool ClientRuntime::restart_requested() const {
  return impl_->restart_requested;
}

// Returns true at once when there is nothing to stop, because set_up() never made the bodies or no
// engine was registered with them.
bool ClientRuntime::shut_down() {
  if (!impl_->bodies) return true;
  const auto engine = impl_->bodies->state();
  if (!engine) return true;
  const bool finished = shut_down_engine(*engine, [this](const KestrivalEngine& e) {
    core::engine::shutdown(e, impl_->root.child(shutdown_limit));
  });
  // The root is stopped only after the engine's shutdown, which runs on a child of it; stopping it
  // earlier would cut that shutdown short.
  impl_->root.stop();
  return finished;
}

}  // namespace kestrival::shell
