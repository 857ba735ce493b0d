/*
 * Holds the fixed table of the shell's two windows and hands it out as a read-only view.
 */
#include "kestrival/shell/shell_config.hpp"

#include <array>

#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

namespace {

// Both windows load the same index.html, the HUD by its fragment, and both name the same event. A
// field left out keeps the default of WindowSpec.
constexpr std::array<WindowSpec, 2> specs = {{
    {
        .label = main_window,
        .page = "index.html",
        .title = product_title,
        .visible_at_start = true,
        .size = {1020, 700},
        .min_size = LogicalSize{840, 580},
        .centred = true,
        // A recording sends 25 HUD states a second.
        .latest_while_hidden = "kestrival:hud",
    },
    {
        .label = hud_window,
        .page = "index.html#/hud",
        .title = "Kestrival Voice HUD",
        .visible_at_start = false,
        .size = {172, 52},
        .resizable = false,
        .decorations = false,
        .transparent = true,
        .shadow = false,
        .always_on_top = true,
        .focus_on_create = false,
        .focusable = false,
        .skip_taskbar = true,
        .shown_state_event = "kestrival:hud",
    },
}};

}  // namespace

std::span<const WindowSpec> window_specs() {
  // The array has static storage, so the span stays valid as long as the program runs.
  return specs;
}

}  // namespace kestrival::shell
