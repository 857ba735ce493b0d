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
// It takes no engine lock and makes no engine call while it forwards: a slow window cannot hold
// the engine up. Events it fell too far behind to receive are lost, state ones too, so once it
// has caught up after that it reads the engine's current state and sends it as a snapshot, a
// HUD event and the presses and releases that bring the mouse's buttons as shown to those held
// now: a window never goes on showing a state that has since changed.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The engine's state as it is now, read when the forwarder has lost events.
struct EngineNow {
  core::engine::AppSnapshot snapshot;
  std::vector<std::string> mouse_buttons_held;
};
using CurrentState = std::function<EngineNow()>;

// The state a window event carries whole, which a later event of the same state leaves nothing
// to say: the event's name for the snapshot, the theme, the HUD and the progress of an upload or
// of the model's install; the name with the channel for a press or release of a mouse button.
// None for an event that says what happened (motion, a wheel step, a reset, a change of the
// recordings, a firmware status, a chunk of the client's update, an error): no other replaces it.
[[nodiscard]] std::optional<std::string> state_carried(std::string_view event,
                                                       const json::Value& payload);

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
  // warned about, goes on with the oldest event still held and, once no event is waiting, handles
  // `current` as a snapshot, a HUD event and the button events that bring the buttons shown to
  // those held. Throws sync::Cancelled when ctx is stopped.
  void run(const sync::Context& ctx, sync::broadcast::Receiver<core::engine::CoreEvent>& events,
           const CurrentState& current);

 private:
  void on_snapshot(const core::engine::AppSnapshot& snapshot);
  void resend(EngineNow now);

  // The mouse's channels held as the main window was last told.
  std::set<std::string> buttons_shown_;

  Host& host_;
  std::optional<TrayMenu> tray_;
  core::config::ThemeMode theme_;
};

// The forwarder on a task "event-forwarder" of its own; fails only when the thread cannot start.
[[nodiscard]] Result<sync::Task, std::error_code> spawn_event_forwarder(
    const sync::Context& parent, Host& host,
    sync::broadcast::Receiver<core::engine::CoreEvent> events, CurrentState current,
    std::optional<TrayMenu> tray, core::config::ThemeMode initial_theme);

}  // namespace kestrival::shell
