// KestrivalEngine::start: the configuration and probes, the assembled handle, and the engine's
// tasks spawned in their fixed order.
#include <system_error>

#include "engine/state/state.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/core/engine/control/probes.hpp"
#include "kestrival/core/engine/flows/leftovers.hpp"
#include "kestrival/core/engine/stream/retranscribe.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"

namespace kestrival::core::engine {
namespace {

Result<void, std::string> spawn_mouse_input_forwarder(
    const KestrivalEngine& engine, sync::mpsc::Receiver<input::MouseInputEvent> inputs) {
  auto forward = [events = parts(engine).events, inner = parts(engine).inner,
                  inputs = std::move(inputs)](const sync::Context& ctx) mutable {
    // Noted before it is sent: whoever reads the channels held after missing the event reads
    // them with it, never older. Motion and wheel steps, most of the input, take no lock.
    while (auto input = inputs.recv(ctx)) {
      using Input = input::MouseInputEvent;
      if (std::holds_alternative<Input::Button>(input->value) ||
          std::holds_alternative<Input::Reset>(input->value))
        input::follow_buttons(inner->write()->mouse_buttons_held, *input);
      (void)events.send(CoreEvent::MouseInput{std::move(*input)});
    }
  };
  return engine.spawn_task("mouse-input-fwd", std::move(forward));
}

// The accessibility prompt at start, when text delivery or voice macros will need it.
Result<void, std::string> spawn_permission_task(const KestrivalEngine& engine,
                                                bool accessibility_needed) {
  return engine.spawn_task(
      "permission-task", [engine, accessibility_needed](const sync::Context& ctx) {
        refresh_system_probes(engine, ctx);
        bool granted = false;
        {
          auto s = parts(engine).inner->read();
          granted = s->permissions.accessibility_granted;
        }
        if (!granted && accessibility_needed) {
          // The job keeps the throttle: it may run on after the engine is gone.
          auto job = engine.pool().spawn_blocking(
              [throttle = engine.ports().prompt_throttle, keyboard = engine.ports().keyboard] {
                return throttle->prompt_accessibility_if_missing_throttled(*keyboard);
              });
          (void)job.wait(ctx);
        }
        engine.emit_snapshot();
      });
}

Result<void, std::string> spawn_auto_connect(const KestrivalEngine& engine) {
  return engine.spawn_task("auto-connect",
                           [engine](const sync::Context& ctx) { connect(engine, ctx); });
}

// The engine's own tasks, in their fixed order; the first that cannot start is the error.
Result<void, std::string> spawn_engine_tasks(const KestrivalEngine& engine,
                                             EngineReceivers receivers,
                                             const config::AppConfig& config) {
  auto started =
      spawn_mouse_input_forwarder(engine, std::move(receivers.mouse_input))
          .and_then(
              [&] { return spawn_transport_consumer(engine, std::move(receivers.transport)); })
          .and_then([&] { return spawn_asr_worker(engine, std::move(receivers.asr_jobs)); })
          .and_then([&] { return spawn_stream_worker(engine, std::move(receivers.stream_cmds)); })
          .and_then([&] { return engine.spawn_watchdog(); })
          .and_then([&] {
            return spawn_permission_task(
                engine, config.injection_mode != input::InjectionMode::ClipboardOnly ||
                            config.voice_macros_enabled);
          });
  if (!started) return started;
  verify_local_model(engine);
  if (config.auto_connect_on_launch) return spawn_auto_connect(engine);
  return {};
}

}  // namespace

Result<KestrivalEngine, std::string> KestrivalEngine::start(EngineSetup setup) {
  check_engine_setup(setup);  // before the keyboard is asked for the permissions
  config::AppConfig::clear_save_leftovers();
  setup.config = config::AppConfig::load_or_default(setup.config_set_aside);
  setup.config_path = config::AppConfig::config_file_path();
  std::error_code ignored;
  std::filesystem::create_directories(setup.config.recordings_dir, ignored);
  clear_recording_leftovers(setup.config.recordings_dir);
  setup.permissions = input::check_permissions(*setup.ports.keyboard);
  setup.model_status = asr::inspect_model_status(setup.config.asr);
  const config::AppConfig config = setup.config;

  std::optional<AssembledEngine> assembled;
  try {
    assembled.emplace(assemble(std::move(setup)));
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));  // the HUD timer's thread could not start
  }
  const KestrivalEngine engine = std::move(assembled->engine);
  auto started = spawn_engine_tasks(engine, std::move(assembled->receivers), config);
  if (!started) {
    // Whatever did start ends with the engine's root, as at a quit.
    shutdown(engine, sync::Context(sync::system_clock()));
    parts(engine).runtime->root.stop();
    return fail(std::move(started.error()));
  }
  return engine;
}

}  // namespace kestrival::core::engine
