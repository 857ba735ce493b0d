/*
 * Places, shows and hides the HUD window and brings the main window forward. The HUD sits centred
 * near the bottom of a monitor's work area, with its size and margins scaled to that monitor.
 * Functions that take the host return at once if their window does not exist, and failed window
 * calls are ignored.
 */
#include "kestrival/shell/window_sync.hpp"

#include <cmath>
#include <limits>

namespace kestrival::shell {

// Scales and clamps: 3 points at 1.5 give 4, and -3 give -4. The checks come before the cast
// because converting an out-of-range double to an integer is undefined.
std::int32_t to_physical(int points, double scale) {
  const double value = static_cast<double>(points) * scale;
  // NaN fails both comparisons below and would otherwise reach the cast.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);  // truncates towards zero
}

Point hud_position(const Monitor& monitor) {
  const Rect& area = monitor.work_area;
  const double s = monitor.scale_factor;
  // In 64 bits: the sums of clamped 32-bit lengths cannot overflow there.
  const std::int64_t w = to_physical(hud_width, s);
  const std::int64_t h = to_physical(hud_height, s);
  const std::int64_t bottom = to_physical(hud_bottom_margin, s);
  const std::int64_t top = to_physical(hud_top_margin, s);
  // In an area narrower than the window the offset turns negative, so the overhang is shared by
  // both sides.
  const std::int64_t x = area.x + (static_cast<std::int64_t>(area.width) - w) / 2;
  // The top margin wins when the area is too low. With the area at 0, a height of 100, a bottom
  // margin of 20 and a top margin of 10, an area 1000 high gives 880, and one 100 high gives 10
  // instead of -20.
  const std::int64_t y = std::max<std::int64_t>(area.y + top, area.y + area.height - h - bottom);
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  return {clamp(x), clamp(y)};
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Point cursor) {
  for (const auto& monitor : monitors) {
    const Rect& b = monitor.bounds;
    const std::int64_t x = cursor.x, y = cursor.y;
    // The far edges are excluded, so a point on the border of two adjoining monitors belongs to
    // one: 0 with width 1920 holds 1919 but not 1920.
    if (b.x <= x && x < std::int64_t{b.x} + b.width && b.y <= y && y < std::int64_t{b.y} + b.height)
      return monitor;
  }
  return std::nullopt;
}

namespace {

// Tries the cursor's monitor, then that of the main window, then the HUD's own, then the primary
// one. A failed query just leads on to the next choice.
std::optional<Monitor> hud_monitor(Windows& windows) {
  auto cursor = windows.cursor_position();
  if (cursor) {
    if (auto monitors = windows.available_monitors())
      if (auto found = monitor_at(*monitors, *cursor)) return found;
  }
  for (auto label : {main_window, hud_window}) {
    if (!windows.exists(label)) continue;
    if (auto monitor = windows.current_monitor(label); monitor && *monitor) return **monitor;
  }
  if (auto primary = windows.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

}  // namespace

void position_hud_window(Host& host) {
  Windows& windows = host.windows();
  if (!windows.exists(hud_window)) return;
  if (auto monitor = hud_monitor(windows))
    (void)windows.set_position(hud_window, hud_position(*monitor));
}

void sync_hud_window(Host& host, bool visible) {
  Windows& windows = host.windows();
  if (!windows.exists(hud_window)) return;
  // If visibility cannot be told, a request to show goes ahead and a request to hide does nothing.
  auto shown = windows.is_visible(hud_window);
  if (visible) {
    if (shown && *shown) return;
    // Placed before it is shown, so that it does not appear at its old position first. A HUD
    // already visible is not moved.
    position_hud_window(host);
    (void)windows.show(hud_window);
  } else if (shown && *shown) {
    (void)windows.hide(hud_window);
  }
}

void prepare_hud_window(Host& host) {
  Windows& windows = host.windows();
  if (!windows.exists(hud_window)) return;
  constexpr Rgba transparent{0, 0, 0, 0};
  (void)windows.set_shadow(hud_window, false);
  // The webview is made transparent only if the window behind it was.
  if (windows.set_background_color(hud_window, transparent))
    (void)windows.set_webview_background_color(hud_window, transparent);
  (void)windows.set_always_on_top(hud_window, true);
  (void)windows.set_visible_on_all_workspaces(hud_window, true);
  position_hud_window(host);
}

// Focus is asked for last, once the window has been restored and shown.
void show_main_window(Host& host) {
  Windows& windows = host.windows();
  if (!windows.exists(main_window)) return;
  (void)windows.unminimize(main_window);
  (void)windows.show(main_window);
  (void)windows.focus(main_window);
}

}  // namespace kestrival::shell
