/*
 * Carries engine events to the windows and keeps the tray, the app icon and the HUD window in step
 * with them. run() takes events from a broadcast receiver and gives each to handle(), which picks
 * the target window and payload by the event's type. After a lag, run() first takes what the
 * receiver still holds, then resend() passes the current state through the same handle(), so that
 * the side effects happen there too. The forwarder remembers the last theme and the buttons shown
 * as held, which lets it send only the differences. state_carried() serves the event streams,
 * whose queues use its answer to drop superseded frames.
 */
#include "kestrival/shell/forwarder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/errors.hpp"
#include "kestrival/shell/appearance.hpp"
#include "kestrival/shell/window_sync.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {

namespace {

using core::engine::CoreEvent;

// Joins several lambdas into one visitor by inheriting their call operators. An exact event type
// wins over the generic `const auto&` lambda, which takes the events that have no case of their
// own.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Goes through text so that the payload has just the shape that the engine's own writer gives the
// event.
json::Value payload_of(const CoreEvent& event) {
  std::string text;
  json::Writer w(text);
  core::engine::write_json(w, event);
  return json::value_from_written(text);
}

}  // namespace

// Returns the key under which a later frame replaces an earlier one in an EventQueue, or nullopt
// for an event that must not be replaced. Adding an event to the list is right only if each of its
// payloads stands alone, since older ones may then be dropped unseen.
std::optional<std::string> state_carried(std::string_view event, const json::Value& payload) {
  static const std::array<std::string_view, 5> whole_states = {
      core::engine::window_event_name(CoreEvent::Snapshot{}),
      core::engine::window_event_name(CoreEvent::Hud{}),
      theme_event,
      core::engine::window_event_name(CoreEvent::OtaProgress{}),
      core::engine::window_event_name(CoreEvent::ModelProgress{}),
  };
  if (std::ranges::find(whole_states, event) != whole_states.end()) return std::string(event);
  if (event != core::engine::window_event_name(CoreEvent::MouseInput{})) return std::nullopt;
  const auto* kind = payload.find("kind");
  const auto* channel = payload.find("channel");
  // A payload without a string kind and channel counts as a plain event, so it is not replaced by
  // a later one.
  if (!kind || !channel || !kind->get_string() || *kind->get_string() != "button" ||
      !channel->get_string())
    return std::nullopt;
  // The key holds the channel, so a newer frame for one button replaces only that button's older
  // frame and not the state of another.
  return fmt::format("{} {}", event, *channel->get_string());
}

json::Value model_progress_payload(std::uint8_t percent, std::string_view detail) {
  auto out = json::Value::object();
  out.add("detail", detail);
  out.add("percent", percent);
  return out;
}

void EventForwarder::on_snapshot(const core::engine::AppSnapshot& snapshot) {
  if (tray_) {
    std::optional<unsigned> battery;
    // Battery stays empty both without a mouse status and with a status that has no percentage.
    if (snapshot.mouse_status && snapshot.mouse_status->battery_percent)
      battery = *snapshot.mouse_status->battery_percent;
    tray_->sync(tray_state(snapshot.connection_status, battery, snapshot.config));
  }
  // Compared with the last theme applied, so a run of snapshots with the same theme touches
  // neither the icon nor the HUD. The first comparison is with the theme given at construction.
  if (snapshot.config.theme_mode != theme_) {
    theme_ = snapshot.config.theme_mode;
    appearance::sync_app_icon(host_, theme_);
    host_.emitter().emit_to(hud_window, theme_event, json::to_value(theme_));
  }
}

void EventForwarder::handle(const CoreEvent& event) {
  const std::string_view name = core::engine::window_event_name(event);
  std::visit(
      Overloaded{
          [&](const CoreEvent::Snapshot& e) {
            // The snapshot pointer may be null; then the tray and theme are left alone, but the
            // event still goes out.
            if (e.snapshot) on_snapshot(*e.snapshot);
            host_.emitter().emit_to(main_window, name, payload_of(event));
          },
          [&](const CoreEvent::Hud& e) {
            // A window about to be shown gets its state first, so that it opens on the state
            // that made it appear and not on the last one it drew before it was hidden.
            if (e.hud.visible) {
              host_.emitter().emit_all(name, payload_of(event));
              sync_hud_window(host_, true);
            } else {
              // On hiding, the window goes first, so that it is not seen drawing the hidden state.
              sync_hud_window(host_, false);
              host_.emitter().emit_all(name, payload_of(event));
            }
          },
          [&](const CoreEvent::MouseInput& e) {
            // Keeps the set of buttons the page believes held, which resend() compares with the
            // real one.
            input::follow_buttons(buttons_shown_, e.event);
            host_.emitter().emit_to(main_window, name, payload_of(event));
          },
          [&](const CoreEvent::ModelProgress& e) {
            host_.emitter().emit_to(main_window, name, model_progress_payload(e.percent, e.detail));
          },
          [&](const auto&) { host_.emitter().emit_to(main_window, name, payload_of(event)); },
      },
      event.value);
}

void EventForwarder::resend(EngineNow now) {
  // Copied before the snapshot is moved from below.
  const core::engine::HudState hud = now.snapshot.hud;
  handle(CoreEvent::Snapshot{
      std::make_shared<const core::engine::AppSnapshot>(std::move(now.snapshot))});
  handle(CoreEvent::Hud{hud});
  const std::set<std::string> held(now.mouse_buttons_held.begin(), now.mouse_buttons_held.end());
  // A copy, because handle() changes buttons_shown_ while these loops run. With left and right
  // shown but right and back held, left is released, back is pressed and right gets no event.
  const auto shown = buttons_shown_;
  for (const auto& channel : shown)
    if (!held.contains(channel))
      handle(CoreEvent::MouseInput{input::MouseInputEvent::Button{channel, false}});
  for (const auto& channel : held)
    if (!shown.contains(channel))
      handle(CoreEvent::MouseInput{input::MouseInputEvent::Button{channel, true}});
}

void EventForwarder::run(const sync::Context& ctx,
                         sync::broadcast::Receiver<core::engine::CoreEvent>& events,
                         const CurrentState& current) {
  // Set by a lag: the state events it skipped are sent again as the current state, once the
  // receiver has taken what is still held, so that no older state follows it.
  bool lost = false;
  for (;;) {
    // After a lag the receiver is drained without waiting, and Empty marks the end of the drain;
    // otherwise recv() waits for the next event.
    auto event = lost ? events.try_recv() : events.recv(ctx);
    if (event) {
      handle(*event);
      continue;
    }
    switch (event.error().kind) {
      case sync::BroadcastError::Kind::Lagged:
        log::warn(log_targets::forwarder, "event forwarder lagged by {} events; continuing",
                  event.error().missed);
        lost = true;
        continue;
      case sync::BroadcastError::Kind::Empty:
        lost = false;
        resend(current());
        continue;
      case sync::BroadcastError::Kind::Closed:
      case sync::BroadcastError::Kind::TimedOut:
        return;  // closed, or the context's deadline passed
    }
  }
}

Result<sync::Task, std::error_code> spawn_event_forwarder(
    const sync::Context& parent, Host& host,
    sync::broadcast::Receiver<core::engine::CoreEvent> events, CurrentState current,
    std::optional<TrayMenu> tray, core::config::ThemeMode initial_theme) {
  // The closure owns the receiver, the state callback and the tray, but holds the host by
  // reference, so the host must outlive the task.
  return sync::Task::spawn(
      "event-forwarder", parent,
      [&host, events = std::move(events), current = std::move(current), tray = std::move(tray),
       initial_theme](const sync::Context& ctx) mutable {
        EventForwarder forwarder(host, std::move(tray), initial_theme);
        forwarder.run(ctx, events, current);
      });
}

}  // namespace kestrival::shell
