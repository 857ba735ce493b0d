// Which application the keys posted now reach on an X11 display: the one whose window holds the
// input focus, or lies under the pointer while the focus follows it.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "kestrival/base/result.hpp"

namespace kestrival::platform::x11 {

// The focused application's top-level window: the nearest window at or above the focus (or the
// deepest one under the pointer for PointerRoot) that carries WM_CLASS, as every application's
// own does and a window manager's frames and focus holders do not; it must be viewable. Else how
// the focus stands: "None", "PointerRoot" (over no application) or the focus window's id, as
// "0x…".
[[nodiscard]] Result<Window, std::string> focused_application(Display* display);

}  // namespace kestrival::platform::x11
