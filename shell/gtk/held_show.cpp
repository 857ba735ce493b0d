// The shows and hides of a window that waits for its page (HeldShow in impl.hpp).
#include "held_show.hpp"

#include <algorithm>
#include <utility>

#include "kestrival/base/log.hpp"
#include "log_targets.hpp"

namespace kestrival::shell::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// Where a held window is mapped. A page whose window is off the screen is fully obscured, and
// WebKit stops drawing such a page (it may draw one frame before it hears so, or not); so the
// window is mapped where its page can draw and nobody sees it: at its place, see-through, where
// the desktop composites; else with only its top-left pixel on the screen, in the screen's
// bottom-right corner (the HUD's corners are clear of its capsule).
GdkPoint held_at(const Window& w) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w.window));
  if (gdk_screen_is_composited(screen)) return *w.place;
  GdkWindow* root = gdk_screen_get_root_window(screen);
  return {gdk_window_get_width(root) - 1, gdk_window_get_height(root) - 1};
}

void stop_timer(Window& w) {
  if (w.held_show.timer) g_source_remove(w.held_show.timer);
  w.held_show.timer = 0;
}

void start_timer(Window& w, std::chrono::milliseconds after, GSourceFunc fn) {
  stop_timer(w);
  w.held_show.timer =
      g_timeout_add(static_cast<guint>(std::max<std::int64_t>(after.count(), 0)), fn, &w);
}

void take_place(Window& w) {
  HeldShow& h = w.held_show;
  h.held = false;
  stop_timer(w);
  gtk_window_move(w.window, w.place->x, w.place->y);
  gtk_widget_set_opacity(GTK_WIDGET(w.window), 1.0);
}

// The states that a hold waits for are those sent since the window went: the show may come
// before its state or after it.
void went(Window& w) {
  w.held_show.sent_for_show.clear();
  gtk_widget_hide(GTK_WIDGET(w.window));
}

void hide_now(Window& w) {
  w.held_show.hiding = false;
  stop_timer(w);
  went(w);
  if (auto goodbye = std::exchange(w.held_show.after_hide, {}); !goodbye.empty() && w.run_in_page)
    w.run_in_page(goodbye);
}

gboolean on_show_limit(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.held_show.timer = 0;
  take_place(w);
  return G_SOURCE_REMOVE;
}

gboolean on_hide_due(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.held_show.timer = 0;
  hide_now(w);
  return G_SOURCE_REMOVE;
}

// The last state sent has been drawn: it stays for the time it had before the hide was asked,
// counted from when it was drawn.
void hide_when_seen_long_enough(Window& w) {
  const HeldShow& h = w.held_show;
  const auto meant = h.hide_asked_at - h.last_look_sent_at;
  const auto seen = Clock::now() - h.drawn_at;
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(meant - seen);
  if (rest.count() <= 0)
    hide_now(w);
  else
    start_timer(w, rest, on_hide_due);
}

}  // namespace

Look look_of(const json::Value& state) {
  const auto text = [&](const char* key) {
    const json::Value* value = state.is_object() ? state.find(key) : nullptr;
    const std::string* string = value ? value->get_string() : nullptr;
    return string ? *string : std::string();
  };
  return {text("phase"), text("mode")};
}

bool to_be_seen(const json::Value& state) {
  const json::Value* visible = state.is_object() ? state.find("visible") : nullptr;
  return !visible || visible->get_bool().value_or(true);
}

void show_or_hold(Window& w) {
  HeldShow& h = w.held_show;
  if (!h.waits) {
    gtk_widget_show_all(GTK_WIDGET(w.window));
    return;
  }
  if (h.hiding) {
    // Still in sight with its last state: the states to come are drawn as they arrive, and the
    // goodbye they follow is not.
    h.hiding = false;
    h.after_hide.clear();
    stop_timer(w);
    return;
  }
  if (h.held || gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
  if (!w.place) {
    GdkPoint at{};
    gtk_window_get_position(w.window, &at.x, &at.y);
    w.place = at;
  }
  h.held = true;
  gtk_widget_set_opacity(GTK_WIDGET(w.window), 0.0);
  const GdkPoint at = held_at(w);
  gtk_window_move(w.window, at.x, at.y);
  // A window shown before maps where it was last seen unless its X window moves at once.
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w.window)))
    gdk_window_move(surface, at.x, at.y);
  gtk_widget_show_all(GTK_WIDGET(w.window));
  start_timer(w, h.limit, on_show_limit);
}

void hide_or_release(Window& w, Clock::time_point asked_at) {
  HeldShow& h = w.held_show;
  if (!h.waits || h.held) {
    const bool was_held = h.held;
    h.held = false;
    stop_timer(w);
    went(w);
    // Never seen: it is placed for the next show.
    if (was_held) gtk_window_move(w.window, w.place->x, w.place->y);
    return;
  }
  if (!gtk_widget_get_visible(GTK_WIDGET(w.window)) || h.hiding) return;
  h.hiding = true;
  h.hide_asked_at = asked_at;
  // The state that says goodbye comes after the hide and is not drawn: the last look is the one
  // sent before.
  h.last_look = h.last_sent;
  h.last_look_sent_at = h.last_sent_at;
  if (h.last_look && h.drawn == h.last_look)
    hide_when_seen_long_enough(w);
  else
    start_timer(w, h.limit, on_hide_due);
}

bool state_sent(Window& w, Look look, bool to_be_seen, std::string& script,
                Clock::time_point sent_at) {
  HeldShow& h = w.held_show;
  if (h.hiding) {
    h.after_hide = std::move(script);
    return false;
  }
  if (h.last_sent != look) {
    h.last_sent = look;
    h.last_sent_at = sent_at;
  }
  // Held, or out of sight with its show to come: a frame of this look is one of the next show's.
  const bool for_a_show = h.held || !gtk_widget_get_visible(GTK_WIDGET(w.window));
  if (to_be_seen && for_a_show &&
      std::find(h.sent_for_show.begin(), h.sent_for_show.end(), look) == h.sent_for_show.end())
    h.sent_for_show.push_back(std::move(look));
  return true;
}

void state_drawn(Window& w, Look look) {
  HeldShow& h = w.held_show;
  log::debug(log_targets::host, "the {} page drew {} {}", w.label, look.phase, look.mode);
  h.drawn = std::move(look);
  h.drawn_at = Clock::now();
  if (h.held &&
      std::find(h.sent_for_show.begin(), h.sent_for_show.end(), *h.drawn) != h.sent_for_show.end())
    take_place(w);
  else if (h.hiding && h.drawn == h.last_look)
    hide_when_seen_long_enough(w);
}

void place_window(Window& w, GdkPoint at) {
  w.place = at;
  if (!w.held_show.held) gtk_window_move(w.window, at.x, at.y);
}

bool shown(const Window& w) {
  return gtk_widget_get_visible(GTK_WIDGET(w.window)) && !w.held_show.hiding;
}

void end_waits(Window& w) {
  stop_timer(w);
}

}  // namespace kestrival::shell::gtk
