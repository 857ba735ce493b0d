// The shell's fixed configuration: who the application is and the two windows it creates at
// start, before set-up runs. Sizes are logical pixels.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kestrival::shell {

inline constexpr std::string_view product_name = "Kestrival";
// What the main window and the tray are called (the front-end keeps its own copy in
// ui/src/app/product.ts: the page is built apart from the program).
inline constexpr std::string_view product_title = "Kestrival 智能语音鼠标";
inline constexpr std::string_view application_id = "com.kestrival.client";
inline constexpr std::string_view description =
    "Kestrival Smart Voice Mouse cross-platform companion client";
inline constexpr std::string_view build_package_name = "kestrival-client";

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct WindowSpec {
  std::string_view label = {};
  std::string_view page = {};  // relative to the application's own origin, hash included
  std::string_view title = {};
  bool visible_at_start = true;
  LogicalSize size = {};
  std::optional<LogicalSize> min_size = {};
  bool centred = false;  // else placed by the shell before it is shown
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool focus_on_create = true;
  bool focusable = true;
  bool skip_taskbar = false;
  // An event that only says the current state: a hidden window would spend its page's time on
  // each one and draw none, so it gets only the latest, when it is shown again.
  std::string_view latest_while_hidden = {};
  // The event that carries what a window hidden at start shows: its shows and hides wait for its
  // page to report a frame of such a state (see the GTK host).
  std::string_view shown_state_event = {};
};

// `main` then `hud`.
[[nodiscard]] std::span<const WindowSpec> window_specs();

}  // namespace kestrival::shell
