/*
 * Routes each call to one of two keyboards. Posting, the paste source and the terminal question
 * ask the focus probe anew each time, so a focus change between two calls can send them to
 * different keyboards. Permission checks and event creation go to the Wayland keyboard whatever
 * the focus.
 */
#include "kestrival/platform/keyboard/wayland_session.hpp"

#include <utility>

#include "x11_focus_probe.hpp"

namespace kestrival::platform {

std::unique_ptr<WaylandSessionKeyboard> WaylandSessionKeyboard::create(
    std::unique_ptr<Keyboard> x11, std::unique_ptr<Keyboard> wayland,
    const std::string& x_display) {
  auto focus = x11::FocusProbe::open(x_display);
  return std::unique_ptr<WaylandSessionKeyboard>(
      new WaylandSessionKeyboard(std::move(x11), std::move(wayland), std::move(focus)));
}

WaylandSessionKeyboard::WaylandSessionKeyboard(std::unique_ptr<Keyboard> x11,
                                               std::unique_ptr<Keyboard> wayland,
                                               std::unique_ptr<x11::FocusProbe> focus)
    : x11_(std::move(x11)), wayland_(std::move(wayland)), focus_(std::move(focus)) {}

// Defined here, where FocusProbe is a complete type: unique_ptr needs that to delete it, and the
// header only declares it.
WaylandSessionKeyboard::~WaylandSessionKeyboard() = default;

Keyboard& WaylandSessionKeyboard::focused() {
  // Both a null probe and one whose connection is lost select wayland_, so x11_ is used only after
  // a successful focus check.
  return focus_ && focus_->window_focused() ? *x11_ : *wayland_;
}

bool WaylandSessionKeyboard::is_trusted() {
  return wayland_->is_trusted();
}
std::optional<bool> WaylandSessionKeyboard::is_trusted_with_prompt() {
  return wayland_->is_trusted_with_prompt();
}
ListenAccess WaylandSessionKeyboard::listen_access() {
  return wayland_->listen_access();
}
std::optional<KeyEvent> WaylandSessionKeyboard::create_event(std::uint16_t key_code, bool down) {
  return wayland_->create_event(key_code, down);
}

Result<void, std::string> WaylandSessionKeyboard::post(const KeyEvent& event) {
  return focused().post(event);
}

PasteSource WaylandSessionKeyboard::paste_source() {
  return focused().paste_source();
}

bool WaylandSessionKeyboard::focused_on_terminal() {
  return focused().focused_on_terminal();
}

}  // namespace kestrival::platform
