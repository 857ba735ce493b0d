// The display's core keyboard map as the keyboard last read it, looked up without Xlib. Xlib's own
// lookups (XKeysymToKeycode, XkbKeycodeToKeysym) refresh their copy by a round trip when the map
// changed, and on a lost connection go on with a copy that is gone: the process crashes.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "x11_keysyms.hpp"

namespace kestrival::platform::x11 {

class KeyMap {
 public:
  // Reads the map of `display`; false (the copy kept) when the server did not send it.
  bool read(Display* display);

  // The key that has `keysym` at the lowest level, the lowest such key first, as Xlib finds it;
  // 0 when none has.
  [[nodiscard]] KeyCode code_of(Keysym keysym) const;
  // What the key types at its first level; NoSymbol for a key outside the map.
  [[nodiscard]] Keysym first_level(KeyCode code) const;
  // The keys with no keysym at any level.
  [[nodiscard]] std::vector<KeyCode> empty_codes() const;
  // The copy's key `code` types `keysym` at every level (the display is told by the caller).
  void set(KeyCode code, Keysym keysym);
  [[nodiscard]] int keysyms_per_keycode() const { return per_code_; }

 private:
  [[nodiscard]] bool holds(KeyCode code) const;

  int min_code_ = 0;
  int per_code_ = 1;
  std::vector<Keysym> syms_;  // per key from min_code_, per_code_ levels each
};

}  // namespace kestrival::platform::x11
