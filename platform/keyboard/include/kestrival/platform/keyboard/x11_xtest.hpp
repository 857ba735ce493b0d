// The keyboard of an X11 display, through the XTEST extension.
//
// Keys: a macOS key code becomes the X key of the same symbol; the Command keys and the Command
// flag become Control, Linux's shortcut key. Cmd+V (the V key with the Command flag alone, no
// Command key held) is the desktop's paste shortcut, Shift+Insert (keyboard/paste_shortcut.hpp),
// so paste_source answers PrimarySelection: the caller sets both selections. Flags of a
// key event whose modifier keys this keyboard does not hold are pressed around that one event. A
// flags-changed event presses its modifier key when its flags hold the modifier and releases it
// otherwise. Codes this backend does not know post nothing.
//
// Strings: X11 events carry no string, so each character is typed on a spare key code (one that
// the display's keyboard map leaves empty) bound to the character's keysym; bindings are kept and
// reused while the keyboard lives and cleared when it goes. Clients read the map lazily, when
// they meet a key, and may lose a change that arrives while they fetch it; so the map changes only
// `settle` after the last key was sent, and a string's new characters are bound all at once
// (as many as there are spare key codes) before they are typed. Characters that a key
// types at its first level use that key. The whole string is typed on the key-down event; its
// key-up posts nothing.
//
// Focus: a key going down must reach an application: while the input focus is None (Xwayland
// while a Wayland window has it), PointerRoot over no application, or a window that is no
// viewable application window (none at or above it carries WM_CLASS), the post fails saying how
// the focus stands and sends nothing. Keys going up are always sent: they release what a down
// pressed.
//
// Terminal: the focused application (as for keys going down) is a terminal when its process
// holds a pseudo-terminal master (x11_terminal.hpp).
//
// Trust: an X11 client that reaches the display may post and listen, so both checks answer yes.
//
// Errors: the keyboard's connection has Xlib handlers of its own (process-wide, passing other
// connections' errors on to the handlers before them); a toolkit that installs its own later
// (GTK, whose IO error handler ends the process) is put behind them again at each post, so its
// own connections' errors stay its own. A request the server refuses fails the post that sent
// it; a lost connection (the server went away, the connection was cut) fails that post and every
// later one, and the process goes on. Keys are looked up in the keyboard's own copy of the map,
// read at each post: Xlib's lookups crash on a connection lost while they refresh theirs.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform {

struct X11KeyboardError {
  enum class Kind {
    NoLibrary,  // Xlib or its XTEST library cannot be loaded
    NoDisplay,  // the display cannot be opened
    NoXTest,    // the display has no XTEST extension
    NoSpareKey  // the keyboard map has no empty key code to type characters with
  };
  Kind kind = Kind::NoDisplay;
  std::string display_name;
  std::string reason;  // the loader's, for NoLibrary

  friend bool operator==(const X11KeyboardError&, const X11KeyboardError&) = default;
};

// "cannot open X display \"{}\"" (with the loader's reason after it for NoLibrary), "X display
// \"{}\" has no XTEST extension", "X display \"{}\" has no free key code".
[[nodiscard]] std::string display(const X11KeyboardError& error);

struct X11KeyboardTimings {
  // How long after the last key sent the keyboard map may change.
  std::chrono::milliseconds settle{100};
};

class X11Keyboard final : public Keyboard {
 public:
  // `display_name` empty: the one named by DISPLAY. `clock` must outlive the keyboard.
  [[nodiscard]] static Result<std::unique_ptr<X11Keyboard>, X11KeyboardError> open(
      const std::string& display_name, sync::Clock& clock = sync::system_clock(),
      X11KeyboardTimings timings = {});
  ~X11Keyboard() override;

  bool is_trusted() override;
  std::optional<bool> is_trusted_with_prompt() override;
  ListenAccess listen_access() override;
  std::optional<KeyEvent> create_event(std::uint16_t key_code, bool down) override;
  Result<void, std::string> post(const KeyEvent& event) override;
  PasteSource paste_source() override;
  bool focused_on_terminal() override;

  struct Impl;

 private:
  explicit X11Keyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrival::platform
