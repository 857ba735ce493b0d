// The keyboard of a Wayland session that runs X programs on Xwayland: each key goes through the
// X keyboard (XTEST) while an X window has the focus, and through the virtual keyboard otherwise
// (while a Wayland window has the focus Xwayland's input focus reads None).
//
// The virtual keyboard reaches X windows too, but each of its runs gives Xwayland a keyboard map
// of its own, and an X program that reads a map change late reads the next run's keys with the
// map before (on a loaded machine whole strings went astray in xterm); the X keyboard changes
// the map only while no key is on its way.
#pragma once

#include <memory>
#include <string>

#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform {

namespace x11 {
class FocusProbe;
}

class WaylandSessionKeyboard final : public Keyboard {
 public:
  // `x_display` names Xwayland's display (empty: DISPLAY); where it cannot be opened, every key
  // goes through the virtual keyboard.
  [[nodiscard]] static std::unique_ptr<WaylandSessionKeyboard> create(
      std::unique_ptr<Keyboard> x11, std::unique_ptr<Keyboard> wayland,
      const std::string& x_display);
  ~WaylandSessionKeyboard() override;

  bool is_trusted() override;
  std::optional<bool> is_trusted_with_prompt() override;
  ListenAccess listen_access() override;
  std::optional<KeyEvent> create_event(std::uint16_t key_code, bool down) override;
  // The focused window's keyboard's post.
  Result<void, std::string> post(const KeyEvent& event) override;
  PasteSource paste_source() override;
  // The focused window's keyboard's answer (the virtual keyboard cannot tell).
  bool focused_on_terminal() override;

 private:
  WaylandSessionKeyboard(std::unique_ptr<Keyboard> x11, std::unique_ptr<Keyboard> wayland,
                         std::unique_ptr<x11::FocusProbe> focus);
  Keyboard& focused();

  std::unique_ptr<Keyboard> x11_;
  std::unique_ptr<Keyboard> wayland_;
  std::unique_ptr<x11::FocusProbe> focus_;
};

}  // namespace kestrival::platform
