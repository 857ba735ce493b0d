/*
 * Chooses the keyboard and the clipboard for a session by one test, whether WAYLAND_DISPLAY holds
 * any text. Without it both functions stay with the X11 backend alone. With it they combine that
 * backend with a Wayland one, and the keyboard falls back to X11 when the virtual keyboard does
 * not open. The two functions read the variable separately and share no state.
 */
#include "kestrival/shell/session_ports.hpp"

#include <cstdlib>
#include <string>

#include "kestrival/base/log.hpp"
#include "kestrival/platform/clipboard/both.hpp"
#include "kestrival/platform/clipboard/wl_copy.hpp"
#include "kestrival/platform/clipboard/xclip.hpp"
#include "kestrival/platform/keyboard/wayland_session.hpp"
#include "kestrival/platform/keyboard/wayland_wtype.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {
namespace {

// WAYLAND_DISPLAY, empty outside a Wayland session.
std::string wayland_display() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // getenv gives null for an unset variable, and a string cannot be built from null.
  return name ? name : "";
}

}  // namespace

std::unique_ptr<platform::Keyboard> session_keyboard(std::unique_ptr<platform::Keyboard> x11) {
  const std::string wayland = wayland_display();
  if (wayland.empty()) {
    log::info(log_targets::app, "X11 session: keys go through XTEST");
    return x11;
  }
  auto virtual_keyboard = platform::WaylandKeyboard::open();
  // Not fatal: x11 has not been moved from yet, so it can still be returned whole.
  if (!virtual_keyboard) {
    log::warn(log_targets::app,
              "Wayland session {} without a virtual keyboard ({}): keys go through XTEST, which "
              "reaches X windows only",
              wayland, virtual_keyboard.error());
    return x11;
  }
  log::info(log_targets::app,
            "Wayland session {}: keys go through the compositor's virtual keyboard, and through "
            "XTEST while an X window has the focus",
            wayland);
  return platform::WaylandSessionKeyboard::create(std::move(x11), std::move(*virtual_keyboard), "");
}

std::unique_ptr<platform::Clipboard> session_clipboard() {
  auto x11 = std::make_unique<platform::XclipClipboard>("");
  const std::string wayland = wayland_display();
  if (wayland.empty()) return x11;
  log::info(log_targets::app, "Wayland session {}: texts go on the X and the Wayland clipboard",
            wayland);
  return std::make_unique<platform::BothClipboards>(
      std::move(x11), std::make_unique<platform::WaylandClipboard>("", ""));
}

}  // namespace kestrival::shell
