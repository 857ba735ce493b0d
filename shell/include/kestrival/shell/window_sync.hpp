// The window operations that follow the engine: the HUD shown in its place and hidden, the main
// window brought forward. Each ignores its own failures, as a window that cannot be moved or
// shown is left as it was.
#pragma once

#include <optional>
#include <vector>

#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

// The HUD's size and margins in logical points.
inline constexpr int hud_width = 172;
inline constexpr int hud_height = 52;
inline constexpr int hud_bottom_margin = 20;
inline constexpr int hud_top_margin = 12;

// `points` × `scale` truncated towards zero, clamped to i32; a non-number gives 0.
[[nodiscard]] std::int32_t to_physical(int points, double scale);

// The HUD's outer top-left corner on `monitor`: centred, 20 points above the bottom of the work
// area and never closer than 12 points to its top.
[[nodiscard]] Point hud_position(const Monitor& monitor);

// The first monitor, in list order, whose whole area holds `cursor`.
[[nodiscard]] std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, Point cursor);

// Places the `hud` window on the cursor's monitor, else the monitor of `main`, of `hud`, the
// primary one; nothing when there is none.
void position_hud_window(Host& host);
// Shows a hidden HUD in its place (a visible one is not moved) or hides a visible one.
void sync_hud_window(Host& host, bool visible);
// Makes the hidden `hud` window an overlay before it is first shown: no shadow, a transparent
// window and (only when that took) a transparent web view, always on top, on every workspace,
// placed. Each failure is skipped; without the window nothing happens.
void prepare_hud_window(Host& host);
// Un-minimises, shows and focuses `main`.
void show_main_window(Host& host);

}  // namespace kestrival::shell
