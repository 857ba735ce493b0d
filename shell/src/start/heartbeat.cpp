/*
 * Reports the install from a background task, unless telemetry is off or the install id is blank.
 * The report's outcome is not passed on; the caller learns only whether the task could be started.
 */
#include "kestrival/shell/heartbeat.hpp"

#include <utility>

#include "kestrival/base/text.hpp"

namespace kestrival::shell::heartbeat {

void report_install_once(const sync::Context& ctx, const core::config::AppConfig& config,
                         const core::update::UpdateTimings& timings) {
  if (!config.telemetry_enabled) return;
  if (text::trim(config.install_id).empty()) return;
  // An unusable base URL ends the heartbeat as quietly as a failed request.
  auto client = core::update::UpdateClient::create(config.cloud_base_url, timings);
  if (!client) return;
  client->report_install(ctx, config.install_id);
}

Result<sync::Task, std::error_code> spawn_install_heartbeat(const sync::Context& parent,
                                                            ConfigReader read_config,
                                                            core::update::UpdateTimings timings) {
  return sync::Task::spawn(
      "install-heartbeat", parent,
      [read_config = std::move(read_config), timings](const sync::Context& ctx) {
        // The configuration is read when the task runs, not when it is spawned, so read_config
        // must be callable from the task and whatever it captures must still be valid then.
        report_install_once(ctx, read_config(), timings);
      });
}

}  // namespace kestrival::shell::heartbeat
