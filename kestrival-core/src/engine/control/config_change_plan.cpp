/*
 * Compares two configurations and decides what must follow from the change, without acting on it.
 * commit_config runs it while the old configuration is still in place and then carries out the
 * plan. Nothing here takes a lock or touches the engine.
 */
#include "kestrival/core/engine/control/config_change_plan.hpp"

namespace kestrival::core::engine {
namespace {

bool worker_settings_differ(const asr::AsrConfig& a, const asr::AsrConfig& b) {
  return a.provider != b.provider || a.model_dir != b.model_dir ||
         a.worker_python != b.worker_python || a.threads != b.threads;
}

HidMonitorChange hid_monitor_change(bool was_debug, bool is_debug) {
  if (!was_debug && is_debug) return HidMonitorChange::Start;
  if (was_debug && !is_debug) return HidMonitorChange::Stop;
  return HidMonitorChange::None;
}

}  // namespace

ConfigChangePlan plan_config_change(const config::AppConfig& old_config,
                                    const config::AppConfig& new_config, bool session_running) {
  ConfigChangePlan plan;
  // Without a session there is nothing to restart: connect_locked reads the address at the next
  // connect.
  plan.reconnect = session_running && old_config.ble_address != new_config.ble_address;
  // Switching dictation from on to off asks for a check even with unchanged ASR settings; while it
  // stays on, new settings ask for none.
  if (!new_config.wechat_dictation &&
      (old_config.wechat_dictation || worker_settings_differ(old_config.asr, new_config.asr))) {
    plan.verify_asr = new_config.asr;
  }
  plan.hid_monitor = hid_monitor_change(old_config.debug_mode, new_config.debug_mode);
  return plan;
}

}  // namespace kestrival::core::engine
