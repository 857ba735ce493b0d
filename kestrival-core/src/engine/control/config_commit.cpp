/*
 * Carries a new configuration from the caller to disk, into the engine's state and on to the parts
 * that depend on it. Both public entries take config_lock and hold it through commit_config, so a
 * patch is applied to the configuration it was read from and two changes cannot interleave. The
 * plan is made under the state's write lock, but its steps run after that lock is released, since
 * they take it themselves.
 */
#include "kestrival/core/engine/control/config_commit.hpp"

#include <system_error>

#include "engine/control/control_texts.hpp"
#include "engine/state/state.hpp"
#include "kestrival/core/engine/control/config_change_plan.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/core/engine/control/probes.hpp"

namespace kestrival::core::engine {
namespace {

// The new monitor is started before the slot's mutex is taken, so the mutex covers only the
// exchange of handles. Without a HID port this does nothing.
void start_hid_monitor(const KestrivalEngine& engine) {
  if (engine.ports().hid == nullptr) return;
  auto monitor = input::HidMonitorHandle::start(*engine.ports().hid, engine.clock(),
                                                parts(engine).mouse_input_tx);
  std::optional<input::HidMonitorHandle> previous;
  {
    std::lock_guard lock(parts(engine).hid_monitor->mutex);
    previous.swap(parts(engine).hid_monitor->handle);
    parts(engine).hid_monitor->handle.emplace(std::move(monitor));
  }
  if (previous) previous->stop();  // a handle left behind, stopped outside the slot's lock
}

}  // namespace

// The caller must hold config_lock.
Result<AppSnapshot, std::string> commit_config(const KestrivalEngine& engine,
                                               const sync::Context& ctx, config::AppConfig next) {
  std::error_code ignored;
  // A folder that cannot be created does not stop the change; the error is dropped.
  std::filesystem::create_directories(next.recordings_dir, ignored);
  // Saving comes first: when it fails, the engine keeps its old configuration and no monitor,
  // warm-up or connection is touched.
  if (auto saved = next.save(); !saved) return fail(std::move(saved.error()));
  ConfigChangePlan plan;
  {
    auto s = parts(engine).inner->write();
    // Must precede the move below, which replaces the old configuration and empties next.
    plan = plan_config_change(s->config, next, s->transport_task.has_value());
    s->config = std::move(next);
    s->push_log(LogLevel::Info, std::string(texts::kConfigSaved));
  }
  switch (plan.hid_monitor) {
    case HidMonitorChange::Start:
      start_hid_monitor(engine);
      break;
    case HidMonitorChange::Stop:
      stop_hid_monitor(engine, ctx);
      break;
    case HidMonitorChange::None:
      break;
  }
  // A warm-up still queued from an earlier change is withdrawn by one that no longer wants it
  // (another provider, WeChat dictation on).
  if (plan.verify_asr) verify_local_model(engine);
  withdraw_unwanted_warmup(engine);
  refresh_system_probes(engine, ctx);
  if (plan.reconnect) {
    // connect_locked returns early while a session task is stored, so the old session has to go
    // first; it then reads the new address from the state.
    disconnect(engine, ctx);
    connect(engine, ctx);
  } else {
    engine.emit_snapshot();
  }
  return engine.snapshot();
}

Result<AppSnapshot, std::string> patch_config(const KestrivalEngine& engine,
                                              const sync::Context& ctx, json::Value patch) {
  auto guard = parts(engine).config_lock->lock(ctx);
  if (!guard) return fail(sync::display(sync::WaitStatus::TimedOut));
  // The read lock ends with this lambda; held any longer, it would block the write lock in
  // commit_config.
  Result<config::AppConfig, std::string> next = [&] {
    auto s = parts(engine).inner->read();
    return s->config.patched(std::move(patch));
  }();
  if (!next) return fail(std::move(next.error()));
  return commit_config(engine, ctx, std::move(*next));
}

Result<AppSnapshot, std::string> update_config(const KestrivalEngine& engine,
                                               const sync::Context& ctx, config::AppConfig next) {
  auto guard = parts(engine).config_lock->lock(ctx);
  if (!guard) return fail(sync::display(sync::WaitStatus::TimedOut));
  return commit_config(engine, ctx, std::move(next));
}

}  // namespace kestrival::core::engine
