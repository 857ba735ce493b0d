#include "kestrival/core/engine/state/handle.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/state/state.hpp"
#include "engine/state/state_texts.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::core::engine {

EngineRuntime::EngineRuntime(sync::Clock& clock_, std::shared_ptr<sync::BlockingPool> pool_,
                             std::shared_ptr<const input::ime::ImeInputSources> ime_sources_,
                             EnginePorts ports_, EngineTimings timings_)
    : clock(clock_),
      root(clock_),
      pool(std::move(pool_)),
      ime_sources(std::move(ime_sources_)),
      ports(std::move(ports_)),
      timings(timings_) {
  auto started = sync::TimerService::start(clock, "kestrival-hud", pool->work_count());
  if (!started) throw std::system_error(started.error(), "cannot start the HUD timer thread");
  timers = std::move(*started);
}

const sync::Context& KestrivalEngine::context() const {
  return parts_->runtime->root;
}
sync::Clock& KestrivalEngine::clock() const {
  return parts_->runtime->clock;
}
sync::BlockingPool& KestrivalEngine::pool() const {
  return *parts_->runtime->pool;
}
const EnginePorts& KestrivalEngine::ports() const {
  return parts_->runtime->ports;
}
const EngineTimings& KestrivalEngine::timings() const {
  return parts_->runtime->timings;
}

void check_engine_setup(const EngineSetup& setup) {
  const std::pair<bool, std::string_view> parts[] = {
      {setup.clock != nullptr, "clock"},
      {setup.pool != nullptr, "blocking pool"},
      {setup.asr != nullptr, "recognition runner"},
      {setup.ime_sources != nullptr, "input sources"},
      {static_cast<bool>(setup.make_decoder), "decoder factory"},
      {setup.ports.keyboard != nullptr, "keyboard port"},
      {setup.ports.clipboard != nullptr, "clipboard port"},
  };
  std::string missing;
  for (const auto& [present, name] : parts) {
    if (present) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (!missing.empty()) throw std::invalid_argument("engine setup lacks its " + missing);
}

AssembledEngine KestrivalEngine::assemble(EngineSetup setup) {
  check_engine_setup(setup);
  EngineEnv env{setup.clock, std::move(setup.wall_clock), std::move(setup.make_decoder),
                std::move(setup.config_path), std::move(setup.config_set_aside)};
  EngineInner state(std::move(env), setup.config, std::move(setup.model_status),
                    std::move(setup.permissions));
  state.push_log(LogLevel::Info, std::string(texts::kEngineStarted));
  if (const auto& set_aside = state.env().config_set_aside)
    state.push_log(LogLevel::Warn,
                   fmt::format(texts::kConfigSetAside, text::lossy_utf8(set_aside->native())));
  const bool debug_mode = state.config.debug_mode;

  // The broadcast's first receiver goes at once: events sent before anyone subscribes are lost.
  auto events = sync::broadcast::channel<CoreEvent>(kEventCapacity).first;
  // What is queued on them counts in the pool's work until handled (wait_idle).
  const auto& work = setup.pool->work_count();
  auto [jobs_tx, jobs_rx] = sync::mpsc::channel<RetranscribeJob>(work);
  auto [cmds_tx, cmds_rx] = sync::mpsc::channel<StreamCmd>(work);
  auto [transport_tx, transport_rx] = sync::mpsc::channel<SessionEvent>(work);
  auto [mouse_tx, mouse_rx] = sync::mpsc::channel<input::MouseInputEvent>(work);

  auto runtime = std::make_shared<EngineRuntime>(*setup.clock, setup.pool, setup.ime_sources,
                                                 setup.ports, setup.timings);
  auto ime = input::ime::ImeBridge::start(
      runtime->root, {setup.ime_sources, *setup.pool, setup.ime_socket, setup.ime_timings});

  KestrivalEngine engine(std::make_shared<EngineParts>(
      EngineParts{.inner = std::make_shared<EngineCell>(std::move(state)),
                  .events = std::move(events),
                  .asr_jobs = std::move(jobs_tx),
                  .stream_cmds = std::move(cmds_tx),
                  .asr = std::move(setup.asr),
                  .ime = std::move(ime),
                  .mouse_input_tx = std::move(mouse_tx),
                  .transport_tx = std::move(transport_tx),
                  .runtime = runtime}));
  if (debug_mode) {
    if (setup.ports.hid) {
      parts(engine).hid_monitor->handle = input::HidMonitorHandle::start(
          *setup.ports.hid, *setup.clock, parts(engine).mouse_input_tx);
    } else {
      log::warn(kLogTarget, "debug mode without a HID port: the HID monitor does not run");
    }
  }
  return AssembledEngine{std::move(engine),
                         EngineReceivers{std::move(jobs_rx), std::move(cmds_rx),
                                         std::move(transport_rx), std::move(mouse_rx)}};
}

sync::broadcast::Receiver<CoreEvent> KestrivalEngine::subscribe() const {
  return parts_->events.subscribe();
}

AppSnapshot KestrivalEngine::snapshot() const {
  const auto ime_status = parts_->ime.status();
  auto state = parts_->inner->read();
  return state->snapshot(ime_status);
}

config::AppConfig KestrivalEngine::current_config() const {
  return parts_->inner->read()->config;
}

std::vector<std::string> KestrivalEngine::mouse_buttons_held() const {
  auto state = parts_->inner->read();
  return {state->mouse_buttons_held.begin(), state->mouse_buttons_held.end()};
}

void KestrivalEngine::write_hud_view(json::Writer& w) const {
  auto state = parts_->inner->read();
  engine::write_hud_view(w, state->hud, state->config.theme_mode);
}

std::shared_ptr<ChunkPool> KestrivalEngine::chunk_pool() const {
  return parts_->inner->read()->env().chunks;
}

void KestrivalEngine::emit_snapshot() const {
  // Two threads that change the state and emit at once (a connect's caller and the transport
  // consumer applying its Connected) must not broadcast in the other order than they read: the
  // page keeps the last snapshot it is sent, and would show the older state until the next
  // change.
  std::lock_guard order(parts_->runtime->snapshot_order);
  send_event(CoreEvent::Snapshot{std::make_shared<const AppSnapshot>(snapshot())});
}

void KestrivalEngine::send_event(CoreEvent event) const {
  (void)parts_->events.send(std::move(event));
}

namespace {

using Listed = std::optional<std::list<sync::Task>::iterator>;

// Run by a task whose body has ended: its handle leaves the list and its thread ends detached,
// so a one-shot task keeps nothing behind. Once teardown has taken the list, the handle stays
// there for teardown to join.
void release_listed(const std::weak_ptr<EngineRuntime>& owner, const Listed& listed) {
  const auto runtime = owner.lock();
  if (!runtime) return;
  std::optional<sync::Task> self;
  {
    std::lock_guard lock(runtime->tasks_mutex);
    if (runtime->ended || !listed) return;
    self.emplace(std::move(**listed));
    runtime->tasks.erase(*listed);
  }
  self->detach();
}

}  // namespace

Result<void, std::string> KestrivalEngine::spawn_task(std::string name,
                                                      sync::Task::Body body) const {
  auto control = spawn_controlled_task(std::move(name), std::move(body));
  if (!control) return fail(std::move(control.error()));
  return {};
}

Result<std::optional<sync::TaskControl>, std::string> KestrivalEngine::spawn_controlled_task(
    std::string name, sync::Task::Body body) const {
  std::lock_guard lock(parts_->runtime->tasks_mutex);
  if (parts_->runtime->ended) return std::nullopt;
  // Written below under the lock, which the task takes before it reads it.
  auto listed = std::make_shared<Listed>();
  auto task = sync::Task::spawn(
      name, parts_->runtime->root,
      [owner = std::weak_ptr<EngineRuntime>(parts_->runtime), listed,
       body = std::move(body)](const sync::Context& ctx) mutable {
        // Also when the body ends by a cancelled wait (the task aborted, the engine stopped):
        // a handle left listed would never be joined, nor detached.
        struct Release {
          const std::weak_ptr<EngineRuntime>& owner;
          const Listed& listed;
          sync::Task::Body& body;
          ~Release() {
            body = {};  // what the body holds (engine handles among it) goes while still listed
            release_listed(owner, listed);
          }
        } release{owner, *listed, body};
        body(ctx);
      });
  if (!task) {
    auto text = fmt::format("cannot start the engine task {}: {}", name, task.error().message());
    log::error(kLogTarget, "{}", text);
    return fail(std::move(text));
  }
  auto control = task->control();
  *listed = parts_->runtime->tasks.insert(parts_->runtime->tasks.end(), std::move(*task));
  return std::optional(std::move(control));
}

Result<sync::Task, std::string> KestrivalEngine::spawn_owned_task(std::string name,
                                                                  sync::Task::Body body) const {
  std::lock_guard lock(parts_->runtime->tasks_mutex);
  if (parts_->runtime->ended) return fail(fmt::format("the engine has ended: no task {}", name));
  auto task = sync::Task::spawn(name, parts_->runtime->root, std::move(body));
  if (!task) {
    auto text = fmt::format("cannot start the engine task {}: {}", name, task.error().message());
    log::error(kLogTarget, "{}", text);
    return fail(std::move(text));
  }
  return std::move(*task);
}

}  // namespace kestrival::core::engine
