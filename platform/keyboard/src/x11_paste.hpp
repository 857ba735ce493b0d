// The paste shortcut of an X11 application, by the WM_CLASS of its top-level window. Terminals
// read Ctrl+V as a byte of their own (0x16) and paste with another shortcut.
#pragma once

#include <string_view>

#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform::x11 {

enum class PasteShortcut {
  ControlV,       // most applications: the clipboard
  ControlShiftV,  // VTE terminals (xfce4-terminal, GNOME Terminal, LXTerminal…) and their kind
  ShiftInsert,    // xterm and rxvt: the primary selection
};

// By WM_CLASS's instance and class names, compared without regard to ASCII case.
[[nodiscard]] PasteShortcut paste_shortcut_for(std::string_view instance,
                                               std::string_view class_name);

[[nodiscard]] PasteSource source_of(PasteShortcut shortcut);

}  // namespace kestrival::platform::x11
