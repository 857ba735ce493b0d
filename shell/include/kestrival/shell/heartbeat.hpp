// The install heartbeat: once per start, when the user allows telemetry, one report to the
// update service that this installation exists (its install identity, the client version, the
// operating system and the processor architecture).
//
// Fire-and-forget: nothing waits for it, its answer is never read, and no failure is shown or
// logged (a blank or non-http(s) base URL, a refused connection, a time-out, an error status).
// Set-up spawns it right after the tray menu is installed:
//
//   auto heartbeat = heartbeat::spawn_install_heartbeat(ctx, [engine] {
//     return <the engine's AppConfig, copied under its state read lock>;
//   });
//   if (heartbeat) heartbeat->detach();
#pragma once

#include <functional>
#include <system_error>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/core/update/client.hpp"

namespace kestrival::shell::heartbeat {

// Copies the current configuration; called once, on the heartbeat's thread.
using ConfigReader = std::function<core::config::AppConfig()>;

// The one attempt, on the calling thread: nothing when telemetry is off or `install_id` is
// blank; otherwise the install report to `cloud_base_url` (not checked for the placeholder
// host), bounded by `timings`. Throws sync::Cancelled when ctx is stopped.
void report_install_once(const sync::Context& ctx, const core::config::AppConfig& config,
                         const core::update::UpdateTimings& timings = {});

// A task "install-heartbeat" that reads the configuration and makes the one attempt; it ends
// after it. Fails only when the thread cannot be started.
[[nodiscard]] Result<sync::Task, std::error_code> spawn_install_heartbeat(
    const sync::Context& parent, ConfigReader read_config,
    core::update::UpdateTimings timings = {});

}  // namespace kestrival::shell::heartbeat
