// The keyboard and the clipboard of the desktop session the client starts in. An X11 session gets
// the X ones. A Wayland session (WAYLAND_DISPLAY set) gets its clipboard beside the X one, and,
// where the compositor offers the virtual keyboard, keys typed through it into Wayland windows;
// without it (GNOME's compositor) the X keyboard stays, whose keys reach X windows only. Each
// choice is logged with its reason.
#pragma once

#include <memory>

#include "kestrival/platform/clipboard.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::shell {

// `x11`: the X keyboard of DISPLAY, opened already.
[[nodiscard]] std::unique_ptr<platform::Keyboard> session_keyboard(
    std::unique_ptr<platform::Keyboard> x11);

[[nodiscard]] std::unique_ptr<platform::Clipboard> session_clipboard();

}  // namespace kestrival::shell
