// The paste shortcut of a Linux desktop's programs, whatever the program: Shift+Insert.
//
// Terminals (xterm, rxvt, mlterm, VTE's, kitty, st, pterm, zutty, GNOME Console) paste the
// primary selection on it; GTK and Tk widgets, Emacs and gVim's insert mode take it too. Ctrl+V,
// the other candidate, is a byte of its own (0x16) in a terminal, a scroll in Emacs and "insert
// the next key literally" in gVim. So the text lands everywhere when both the clipboard and the
// primary selection hold it, and no program needs to be told apart by its name.
//
// Keysyms are X11's, which the Wayland keyboards (xkbcommon) share.
#pragma once

#include <cstdint>

#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform {

struct PasteShortcut {
  std::uint32_t key_keysym = 0;       // pressed while the modifier is held
  std::uint32_t modifier_keysym = 0;  // the left-hand modifier key
  PasteSource source = PasteSource::Clipboard;

  friend bool operator==(const PasteShortcut&, const PasteShortcut&) = default;
};

// Shift+Insert; the primary selection must hold the text beside the clipboard.
[[nodiscard]] constexpr PasteShortcut desktop_paste_shortcut() {
  constexpr std::uint32_t kInsert = 0xff63;  // XK_Insert
  constexpr std::uint32_t kShiftL = 0xffe1;  // XK_Shift_L
  return {kInsert, kShiftL, PasteSource::PrimarySelection};
}

}  // namespace kestrival::platform
