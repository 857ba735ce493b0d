// The held first show of a window whose page has not drawn yet (FirstShow in impl.hpp).
#include "first_show.hpp"

namespace kestrival::shell::gtk {

namespace {

// Logical pixels: beyond the top-left of the X screen, whose coordinates start at 0, 0.
constexpr int outside_x = -20000;
constexpr int outside_y = -20000;

gboolean on_limit(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->first_show.limit_source = 0;
  take_place(*w);
  return G_SOURCE_REMOVE;
}

void stop_limit(Window& w) {
  if (w.first_show.limit_source) g_source_remove(w.first_show.limit_source);
  w.first_show.limit_source = 0;
}

}  // namespace

void show_or_hold(Window& w) {
  if (!w.first_show.waiting) {
    gtk_widget_show_all(GTK_WIDGET(w.window));
    return;
  }
  if (w.first_show.held) return;
  if (!w.place) {
    GdkPoint at{};
    gtk_window_get_position(w.window, &at.x, &at.y);
    w.place = at;
  }
  w.first_show.held = true;
  gtk_window_move(w.window, outside_x, outside_y);
  gtk_widget_show_all(GTK_WIDGET(w.window));
  w.first_show.limit_source =
      g_timeout_add(static_cast<guint>(w.first_show.limit.count()), on_limit, &w);
}

void hide_or_release(Window& w) {
  gtk_widget_hide(GTK_WIDGET(w.window));
  if (!w.first_show.held) return;
  w.first_show.held = false;
  stop_limit(w);
  gtk_window_move(w.window, w.place->x, w.place->y);
}

void take_place(Window& w) {
  w.first_show.waiting = false;
  if (!w.first_show.held) return;
  w.first_show.held = false;
  stop_limit(w);
  gtk_window_move(w.window, w.place->x, w.place->y);
}

void place_window(Window& w, GdkPoint at) {
  w.place = at;
  if (!w.first_show.held) gtk_window_move(w.window, at.x, at.y);
}

void end_wait(Window& w) {
  stop_limit(w);
}

}  // namespace kestrival::shell::gtk
