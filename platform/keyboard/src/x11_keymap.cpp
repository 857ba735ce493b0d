/*
 * Keeps the server's table of key codes and keysyms as one flat vector, so lookups need no call to
 * the display. read() replaces the table along with its first key code and row width, and set()
 * afterwards changes single rows in the copy alone. Before the first read the vector is empty and
 * the width is 1, so lookups find nothing and the divisions stay valid.
 */
#include "x11_keymap.hpp"

#include <algorithm>

#include "xlib.hpp"

namespace kestrival::platform::x11 {

bool KeyMap::read(Display* display) {
  int min_code = 0;
  int max_code = 0;
  xlib().display_keycodes(display, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = xlib().get_keyboard_mapping(display, static_cast<KeyCode>(min_code),
                                            max_code - min_code + 1, &per_code);
  if (!map || per_code <= 0) return false;
  // With codes 8 to 255 and 7 levels this copies 248 * 7 = 1736 keysyms; code 10 then starts at
  // index (10 - 8) * 7 = 14.
  syms_.assign(map, map + static_cast<std::ptrdiff_t>(max_code - min_code + 1) * per_code);
  xlib().free(map);
  min_code_ = min_code;
  per_code_ = per_code;
  return true;
}

bool KeyMap::holds(KeyCode code) const {
  return code >= min_code_ && static_cast<std::size_t>(code - min_code_) * per_code_ < syms_.size();
}

KeyCode KeyMap::code_of(Keysym keysym) const {
  // NoSymbol also fills unused levels, so a search for it would return some unrelated key.
  if (keysym == NoSymbol) return 0;
  const std::size_t codes = syms_.size() / static_cast<std::size_t>(per_code_);
  for (int level = 0; level < per_code_; ++level)
    for (std::size_t i = 0; i < codes; ++i)
      if (syms_[i * per_code_ + level] == keysym) return static_cast<KeyCode>(min_code_ + i);
  return 0;
}

Keysym KeyMap::first_level(KeyCode code) const {
  return holds(code) ? syms_[static_cast<std::size_t>(code - min_code_) * per_code_] : NoSymbol;
}

std::vector<KeyCode> KeyMap::empty_codes() const {
  std::vector<KeyCode> empty;
  const std::size_t codes = syms_.size() / static_cast<std::size_t>(per_code_);
  for (std::size_t i = 0; i < codes; ++i) {
    const auto first = syms_.begin() + static_cast<std::ptrdiff_t>(i * per_code_);
    if (std::all_of(first, first + per_code_, [](Keysym s) { return s == NoSymbol; }))
      empty.push_back(static_cast<KeyCode>(min_code_ + i));
  }
  return empty;
}

void KeyMap::set(KeyCode code, Keysym keysym) {
  if (!holds(code)) return;
  const auto first = syms_.begin() + static_cast<std::ptrdiff_t>(code - min_code_) * per_code_;
  std::fill(first, first + per_code_, keysym);
}

}  // namespace kestrival::platform::x11
