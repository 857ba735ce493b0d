// The paste shortcut of an X11 window by its WM_CLASS.
#include "x11_paste.hpp"

#include <gtest/gtest.h>

namespace kestrival::platform::x11 {
namespace {

// Three outcomes are pinned: Shift+Insert, Control+Shift+V, and plain Control+V for whatever is
// not a known terminal, empty names included.
TEST(X11PasteShortcut, TerminalsGetTheShortcutTheyPasteWith) {
  struct Case {
    const char* instance;
    const char* class_name;
    PasteShortcut shortcut;
  };
  // Xtermish must get Control+V, so a lookup that compared only the start of a name would fail
  // here, as one that read the instance alone would on the dropdown row.
  const Case cases[] = {
      {"xterm", "XTerm", PasteShortcut::ShiftInsert},
      {"uxterm", "UXTerm", PasteShortcut::ShiftInsert},
      {"urxvt", "URxvt", PasteShortcut::ShiftInsert},
      {"xfce4-terminal", "Xfce4-terminal", PasteShortcut::ControlShiftV},
      {"gnome-terminal-server", "Gnome-terminal", PasteShortcut::ControlShiftV},
      {"lxterminal", "Lxterminal", PasteShortcut::ControlShiftV},
      {"konsole", "konsole", PasteShortcut::ControlShiftV},
      // A terminal started under another instance name keeps its class.
      {"dropdown", "XTerm", PasteShortcut::ShiftInsert},
      {"gedit", "Gedit", PasteShortcut::ControlV},
      {"Navigator", "firefox-esr", PasteShortcut::ControlV},
      {"xtermish", "Xtermish", PasteShortcut::ControlV},
      {"", "", PasteShortcut::ControlV},
  };
  // A mismatch does not end the loop, so one run reports each wrong row.
  for (const Case& c : cases)
    EXPECT_EQ(paste_shortcut_for(c.instance, c.class_name), c.shortcut) << c.class_name;
}

}  // namespace
}  // namespace kestrival::platform::x11
