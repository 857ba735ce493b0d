// Whether an application's X window has the input focus of a display (x11_focus.hpp), on a
// connection of its own: under Xwayland the focus reads None while a Wayland window has it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace kestrival::platform::x11 {

class FocusProbe {
 public:
  // `display_name` empty: DISPLAY. None when Xlib or the display cannot be opened.
  [[nodiscard]] static std::unique_ptr<FocusProbe> open(const std::string& display_name);
  ~FocusProbe();
  FocusProbe(const FocusProbe&) = delete;
  FocusProbe& operator=(const FocusProbe&) = delete;

  // An application's window has the focus; false once the connection is lost.
  [[nodiscard]] bool window_focused();

  struct State;

 private:
  explicit FocusProbe(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrival::platform::x11
