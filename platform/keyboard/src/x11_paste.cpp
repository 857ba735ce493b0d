/*
 * Picks the paste shortcut for a window from the two WM_CLASS names, and tells which selection
 * that shortcut reads. The names are compared with two fixed lists, and a window found in neither
 * gets Ctrl+V. The two functions belong together: text placed in a selection other than the one
 * source_of() gives for the chosen shortcut would not be what the application pastes.
 */
#include "x11_paste.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace kestrival::platform::x11 {
namespace {

// Keep the array size equal to the number of names: a larger one leaves empty entries at the end,
// which would match an empty instance or class name.
constexpr std::array<std::string_view, 4> kPrimarySelectionTerminals = {"xterm", "uxterm", "urxvt",
                                                                        "rxvt"};
constexpr std::array<std::string_view, 19> kControlShiftVTerminals = {"xfce4-terminal",
                                                                      "gnome-terminal",
                                                                      "gnome-terminal-server",
                                                                      "lxterminal",
                                                                      "mate-terminal",
                                                                      "tilix",
                                                                      "terminator",
                                                                      "sakura",
                                                                      "guake",
                                                                      "tilda",
                                                                      "roxterm",
                                                                      "qterminal",
                                                                      "konsole",
                                                                      "terminology",
                                                                      "kitty",
                                                                      "alacritty",
                                                                      "st",
                                                                      "st-256color",
                                                                      "wezterm"};

// Lengths must agree too, so "st" does not match "st-256color" and each variant needs its own
// entry in the lists.
bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The casts matter where char is signed: std::tolower is undefined for negative values other
    // than EOF.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool names_one_of(std::string_view instance, std::string_view class_name, const auto& names) {
  return std::ranges::any_of(names, [&](std::string_view name) {
    return same_letters(instance, name) || same_letters(class_name, name);
  });
}

}  // namespace

PasteShortcut paste_shortcut_for(std::string_view instance, std::string_view class_name) {
  // This list is tried first, so it wins when the instance is in one list and the class in the
  // other.
  if (names_one_of(instance, class_name, kPrimarySelectionTerminals))
    return PasteShortcut::ShiftInsert;
  if (names_one_of(instance, class_name, kControlShiftVTerminals))
    return PasteShortcut::ControlShiftV;
  return PasteShortcut::ControlV;
}

PasteSource source_of(PasteShortcut shortcut) {
  // Without a default label, compilers can warn when a new shortcut has no case here.
  switch (shortcut) {
    case PasteShortcut::ControlV:
    case PasteShortcut::ControlShiftV:
      return PasteSource::Clipboard;
    case PasteShortcut::ShiftInsert:
      return PasteSource::PrimarySelection;
  }
  std::abort();
}

}  // namespace kestrival::platform::x11
