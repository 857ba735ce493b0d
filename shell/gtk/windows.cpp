/*
 * Carries out the Windows operations on real GTK 3 windows. Most calls pass through with_window,
 * which moves to the main thread, looks the label up in `all` and hands the entry to a small
 * function; the monitor and cursor queries make the same move without a label. painted, end_waits
 * and system_appearance make no such move and touch GTK state or `all` directly, so they belong on
 * the main thread. Positions and sizes are multiplied by the scale factor on the way out and
 * divided by it on the way in.
 */
#include <fmt/format.h>

#include <cmath>

#include "held_show.hpp"
#include "impl.hpp"
#include "on_main.hpp"

namespace kestrival::shell::gtk {

namespace {

// GDK 3 measures in logical pixels; the Host speaks physical ones.
Rect physical(const GdkRectangle& r, int scale) {
  // At scale 2 a 1920 by 1080 logical monitor at x 1920 becomes 3840 by 2160 physical pixels at x
  // 3840.
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

// GDK may know no model for a monitor; its name is then empty, as a std::string cannot be built
// from null.
Monitor describe(GdkMonitor* monitor) {
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {model ? model : "", physical(geometry, scale), physical(work, scale),
          static_cast<double>(scale)};
}

// Never below 1, because set_position divides by it.
int window_scale(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

}  // namespace

// The lookup runs inside the carried-out function, so `all` is read on the main thread and a
// window gone by then gives an error. The closure owns a copy of the label, and it is mutable so
// that `fn` may move its own captures out, as on_window_event does.
template <class T, class Fn>
HostResult<T> GtkWindows::with_window(std::string_view label, Fn fn) {
  return on_main<T>(
      main_, [this, label = std::string(label), fn = std::move(fn)]() mutable -> HostResult<T> {
        auto found = all.find(label);
        if (found == all.end()) return fail(fmt::format("no window {}", label));
        return fn(found->second);
      });
}

// A failure to reach the main thread also reads as false, since a bool has no room for an error.
bool GtkWindows::exists(std::string_view label) {
  return on_main<bool>(main_, [&]() -> HostResult<bool> { return all.contains(label); })
      .value_or(false);
}

// The show may be held instead of happening at once; position() has a branch for that state.
HostResult<void> GtkWindows::show(std::string_view label) {
  return with_window<void>(label, [](Window& w) -> HostResult<void> {
    show_or_hold(w);
    return {};
  });
}

HostResult<void> GtkWindows::hide(std::string_view label) {
  // The instant is taken on the calling thread, before any wait for the main thread, so
  // hide_or_release learns when the hide was asked for and not when it got its turn.
  return with_window<void>(
      label, [asked_at = std::chrono::steady_clock::now()](Window& w) -> HostResult<void> {
        hide_or_release(w, asked_at);
        return {};
      });
}

HostResult<void> GtkWindows::unminimize(std::string_view label) {
  return with_window<void>(label, [](Window& w) -> HostResult<void> {
    gtk_window_deiconify(w.window);
    return {};
  });
}

HostResult<void> GtkWindows::focus(std::string_view label) {
  return with_window<void>(label, [](Window& w) -> HostResult<void> {
    // Tested first because gtk_window_present would also show a hidden window.
    if (!gtk_window_get_accept_focus(w.window))
      return fail(std::string("the window takes no focus"));
    gtk_window_present(w.window);
    return {};
  });
}

HostResult<bool> GtkWindows::is_visible(std::string_view label) {
  return with_window<bool>(label, [](Window& w) -> HostResult<bool> { return shown(w); });
}

HostResult<void> GtkWindows::set_shadow(std::string_view label, bool) {
  // On X11 the compositor draws shadows, and only around decorated windows: an undecorated
  // window (the HUD) has none, a decorated one keeps what the desktop gives it.
  return with_window<void>(label, [](Window&) -> HostResult<void> { return {}; });
}

HostResult<void> GtkWindows::set_background_color(std::string_view label, Rgba color) {
  return with_window<void>(label, [color](Window& w) -> HostResult<void> {
    // The provider is made and attached once per window. Later colours are loaded into the same
    // one, which replaces its old rule; a new provider at each call would pile up on the style
    // context.
    if (!w.background) {
      w.background = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window)),
                                     GTK_STYLE_PROVIDER(w.background),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // CSS takes the colour channels as 0 to 255 but alpha as 0 to 1, so an alpha of 128 is written
    // as about 0.502. The doubled braces are fmt's way of writing a single one.
    const auto css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", color.r,
                                 color.g, color.b, color.a / 255.0);
    if (!gtk_css_provider_load_from_data(w.background, css.c_str(), -1, nullptr))
      return fail(std::string("the colour was not taken"));
    return {};
  });
}

HostResult<void> GtkWindows::set_webview_background_color(std::string_view label, Rgba color) {
  return with_window<void>(label, [color](Window& w) -> HostResult<void> {
    // GdkRGBA wants all four channels from 0 to 1, unlike the CSS above, so 255 becomes 1.0.
    const GdkRGBA rgba{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
    webkit_web_view_set_background_color(w.view, &rgba);
    return {};
  });
}

HostResult<void> GtkWindows::set_always_on_top(std::string_view label, bool on) {
  return with_window<void>(label, [on](Window& w) -> HostResult<void> {
    gtk_window_set_keep_above(w.window, on);
    return {};
  });
}

HostResult<void> GtkWindows::set_visible_on_all_workspaces(std::string_view label, bool on) {
  return with_window<void>(label, [on](Window& w) -> HostResult<void> {
    if (on)
      gtk_window_stick(w.window);
    else
      gtk_window_unstick(w.window);
    return {};
  });
}

HostResult<void> GtkWindows::set_position(std::string_view label, Point at) {
  return with_window<void>(label, [at](Window& w) -> HostResult<void> {
    // Integer division drops the remainder: at scale 2 a physical x of 635 becomes logical 317,
    // which multiplies back to 634.
    const int scale = window_scale(w.window);
    place_window(w, GdkPoint{at.x / scale, at.y / scale});
    return {};
  });
}

HostResult<Point> GtkWindows::position(std::string_view label) {
  return with_window<Point>(label, [](Window& w) -> HostResult<Point> {
    int x = 0, y = 0;
    // While a show is held the answer is the recorded place, not what GTK says of the window. A
    // held show must therefore have its place set.
    if (w.held_show.held) {
      x = w.place->x;
      y = w.place->y;
    } else {
      gtk_window_get_position(w.window, &x, &y);
    }
    const int scale = window_scale(w.window);
    return Point{x * scale, y * scale};
  });
}

Appearance GtkWindows::system_appearance() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  // g_object_get hands over a new copy of the theme name, which is freed below once `name` holds
  // it. The closing nullptr ends the argument list.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const std::string name = theme ? theme : "";
  g_free(theme);
  // Either sign is enough: the desktop's preference, or a theme name such as "Adwaita-dark". The
  // match is case-sensitive.
  const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
  return dark ? Appearance::Dark : Appearance::Light;
}

void GtkWindows::painted(std::string_view label, Look look) {
  // A label without a window is ignored, as there is no result to report it through.
  if (auto found = all.find(label); found != all.end()) state_drawn(found->second, std::move(look));
}

void GtkWindows::end_waits() {
  // The gtk:: prefix is needed: inside the class the plain name finds this member, which takes no
  // argument.
  for (auto& [label, w] : all)
    gtk::end_waits(w);
}

HostResult<Appearance> GtkWindows::theme(std::string_view label) {
  // The label serves only to fail for an unknown window; the answer is the same for each known
  // one.
  return with_window<Appearance>(
      label, [](Window&) -> HostResult<Appearance> { return system_appearance(); });
}

HostResult<std::optional<Monitor>> GtkWindows::current_monitor(std::string_view label) {
  return with_window<std::optional<Monitor>>(
      label, [](Window& w) -> HostResult<std::optional<Monitor>> {
        // A window that is not yet realized has no GdkWindow, which counts as being on no monitor,
        // not as a failure.
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w.window));
        if (!surface) return std::optional<Monitor>();
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
        if (!monitor) return std::optional<Monitor>();
        return std::optional<Monitor>(describe(monitor));
      });
}

HostResult<std::optional<Monitor>> GtkWindows::primary_monitor() {
  return on_main<std::optional<Monitor>>(main_, []() -> HostResult<std::optional<Monitor>> {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe(monitor));
  });
}

HostResult<std::vector<Monitor>> GtkWindows::available_monitors() {
  return on_main<std::vector<Monitor>>(main_, []() -> HostResult<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(describe(gdk_display_get_monitor(display, i)));
    return out;
  });
}

HostResult<Point> GtkWindows::cursor_position() {
  return on_main<Point>(main_, []() -> HostResult<Point> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail(std::string("no pointer"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The pointer's place is in logical pixels, so it is scaled by the monitor under it, or left
    // as it is when GDK names none.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return Point{x * scale, y * scale};
  });
}

// The result is dropped, so a handler for an unknown label is discarded silently.
void GtkWindows::on_window_event(std::string_view label, EventHandler handler) {
  (void)with_window<void>(label,
                          [handler = std::move(handler)](Window& w) mutable -> HostResult<void> {
                            w.on_event = std::move(handler);
                            return {};
                          });
}

}  // namespace kestrival::shell::gtk
