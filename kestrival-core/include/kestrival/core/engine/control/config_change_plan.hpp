// What a configuration change restarts: a pure decision on the old and the new record, taken
// under the state lock and carried out after it is released.
#pragma once

#include <optional>

#include "kestrival/asr/config.hpp"
#include "kestrival/core/config.hpp"

namespace kestrival::core::engine {

enum class HidMonitorChange { None, Start, Stop };

struct ConfigChangePlan {
  // A running BLE session targets another address: disconnect, then connect again.
  bool reconnect = false;
  // The recognition settings to warm up again (the new ones), or none.
  std::optional<asr::AsrConfig> verify_asr;
  HidMonitorChange hid_monitor = HidMonitorChange::None;

  bool operator==(const ConfigChangePlan&) const = default;
};

// `session_running`: a BLE session task is present. Only the provider, model folder, worker
// interpreter and thread count count as recognition changes (cloud settings and the idle limit
// are read at use); leaving WeChat dictation counts too, and nothing is warmed up while it is on.
[[nodiscard]] ConfigChangePlan plan_config_change(const config::AppConfig& old_config,
                                                  const config::AppConfig& new_config,
                                                  bool session_running);

}  // namespace kestrival::core::engine
