// KestrivalEngine::start: the configuration and probes, the assembled handle, and the engine's
// tasks spawned in their fixed order.
#include <system_error>

#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/core/engine/control/probes.hpp"
#include "kestrival/core/engine/flows/leftovers.hpp"
#include "kestrival/core/engine/stream/retranscribe.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"

namespace kestrival::core::engine {
namespace {

void spawn_mouse_input_forwarder(const KestrivalEngine& engine,
                                 sync::mpsc::Receiver<input::MouseInputEvent> inputs) {
  engine.spawn_task("mouse-input-fwd", [events = engine.events, inputs = std::move(inputs)](
                                           const sync::Context& ctx) mutable {
    while (auto input = inputs.recv(ctx))
      (void)events.send(CoreEvent::MouseInput{std::move(*input)});
  });
}

// The accessibility prompt at start, when text delivery or voice macros will need it.
void spawn_permission_task(const KestrivalEngine& engine, bool accessibility_needed) {
  engine.spawn_task("permission-task", [engine, accessibility_needed](const sync::Context& ctx) {
    refresh_system_probes(engine, ctx);
    bool granted = false;
    {
      auto s = engine.inner->read();
      granted = s->permissions.accessibility_granted;
    }
    if (!granted && accessibility_needed) {
      auto job = engine.pool().spawn_blocking([ports = &engine.ports()] {
        return ports->prompt_throttle->prompt_accessibility_if_missing_throttled(*ports->keyboard);
      });
      (void)job.wait(ctx);
    }
    engine.emit_snapshot();
  });
}

void spawn_auto_connect(const KestrivalEngine& engine) {
  engine.spawn_task("auto-connect", [engine](const sync::Context& ctx) { connect(engine, ctx); });
}

}  // namespace

KestrivalEngine KestrivalEngine::start(EngineSetup setup) {
  check_engine_setup(setup);  // before the keyboard is asked for the permissions
  config::AppConfig::clear_save_leftovers();
  setup.config = config::AppConfig::load_or_default();
  setup.config_path = config::AppConfig::config_file_path();
  std::error_code ignored;
  std::filesystem::create_directories(setup.config.recordings_dir, ignored);
  clear_recording_leftovers(setup.config.recordings_dir);
  setup.permissions = input::check_permissions(*setup.ports.keyboard);
  setup.model_status = asr::inspect_model_status(setup.config.asr);
  const config::AppConfig config = setup.config;

  auto [engine, receivers] = assemble(std::move(setup));
  spawn_mouse_input_forwarder(engine, std::move(receivers.mouse_input));
  spawn_transport_consumer(engine, std::move(receivers.transport));
  spawn_asr_worker(engine, std::move(receivers.asr_jobs));
  spawn_stream_worker(engine, std::move(receivers.stream_cmds));
  engine.spawn_watchdog();
  spawn_permission_task(engine, config.injection_mode != input::InjectionMode::ClipboardOnly ||
                                    config.voice_macros_enabled);
  verify_local_model(engine);
  if (config.auto_connect_on_launch) spawn_auto_connect(engine);
  return engine;
}

}  // namespace kestrival::core::engine
