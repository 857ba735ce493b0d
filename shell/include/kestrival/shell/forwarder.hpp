// The event forwarder: every engine event becomes its "kestrival:" window event, and on the way
// the tray, the application icon and the HUD window follow the engine.
//
//   event                         window   payload
//   kestrival:snapshot            main     the snapshot
//   kestrival:theme               hud      the theme word, only when it changed
//   kestrival:hud                 all      the HUD state
//   kestrival:mouse-input         main     the input event
//   kestrival:recordings-changed  main     null
//   kestrival:ota-progress        main     the upload progress
//   kestrival:model-progress      main     {"detail": text, "percent": number}
//   kestrival:firmware-update     main     the firmware update status
//
// It takes no engine lock and makes no engine call: a slow window cannot hold the engine up.
#pragma once

#include <optional>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/broadcast.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/task.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/core/engine/state/records.hpp"
#include "kestrival/shell/host.hpp"
#include "kestrival/shell/tray.hpp"

namespace kestrival::shell {

inline constexpr std::string_view theme_event = "kestrival:theme";
inline constexpr std::string_view config_error_event = "kestrival:config-error";
inline constexpr std::string_view app_update_event = "kestrival:app-update";

// {"detail": detail, "percent": percent}, in that key order.
[[nodiscard]] json::Value model_progress_payload(std::uint8_t percent, std::string_view detail);

class EventForwarder {
 public:
  // `host` must outlive the forwarder; `tray` is the installed menu, when there is one.
  EventForwarder(Host& host, std::optional<TrayMenu> tray, core::config::ThemeMode initial_theme)
      : host_(host), tray_(std::move(tray)), theme_(initial_theme) {}

  // One event, strictly in the order the events come.
  void handle(const core::engine::CoreEvent& event);
  // Receives and handles events until the broadcast closes; a receiver that fell behind is
  // warned about and goes on with the oldest event still held. Throws sync::Cancelled when ctx
  // is stopped.
  void run(const sync::Context& ctx, sync::broadcast::Receiver<core::engine::CoreEvent>& events);

 private:
  void on_snapshot(const core::engine::AppSnapshot& snapshot);

  Host& host_;
  std::optional<TrayMenu> tray_;
  core::config::ThemeMode theme_;
};

// The forwarder on a task "event-forwarder" of its own; fails only when the thread cannot start.
[[nodiscard]] Result<sync::Task, std::error_code> spawn_event_forwarder(
    const sync::Context& parent, Host& host,
    sync::broadcast::Receiver<core::engine::CoreEvent> events, std::optional<TrayMenu> tray,
    core::config::ThemeMode initial_theme);

}  // namespace kestrival::shell
