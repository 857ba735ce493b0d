// The keyboard of a Wayland session whose compositor offers the virtual-keyboard protocol
// (wlroots compositors: sway, labwc...), through the `wtype` tool found on PATH and run by argv.
// Its keys reach the focused window, native Wayland or Xwayland alike.
//
// Each post is one run of wtype, which adds a keyboard of its own for the run and lets go of its
// keys and modifiers when it ends; the run's keys wait `settle` after it starts. So a key is
// pressed and released on its key-down event, with the modifiers its flags hold and those earlier
// flags-changed events hold around it; a key-up posts nothing, nor does a flags-changed event (it
// only changes what the next keys hold). Key codes become the keys of the same symbols as on X11
// (Command is Control; a Command key pressed as a combination's own key is Super). Cmd+V (the V key
// with the Command flag alone) is Shift+Insert, which pastes the primary selection in terminals and
// the clipboard elsewhere: paste_source answers PrimarySelection, so that both hold the text. A
// string is typed on its key-down event from wtype's standard input, never its command line.
//
// Errors: a run that fails is a failed post carrying wtype's own reason ("Compositor does not
// support the virtual keyboard protocol", "Wayland connection failed"...).
//
// Trust: a client that reaches the compositor may post and listen, so both checks answer yes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform {

// Where the compositor is: WAYLAND_DISPLAY and XDG_RUNTIME_DIR for wtype; empty ones are this
// process's own.
struct WaylandSession {
  std::string display;
  std::string runtime_dir;
};

struct WaylandKeyboardTimings {
  // How long one run of wtype may take.
  std::chrono::milliseconds finish{10000};
  // How long a run waits after adding its keyboard before the first key: sway 1.7 drops keys
  // that come at once from a keyboard just added (a quarter of them on a loaded machine; at
  // 100 ms none in hundreds).
  std::chrono::milliseconds settle{100};
};

class WaylandKeyboard final : public Keyboard {
 public:
  // The keyboard once a run of wtype that posts nothing found the protocol; the error is that
  // run's failure: "cannot run wtype: {os error}", "wtype failed ({exit status}): {its error
  // output}", "wtype did not finish: {why}". `clock` must outlive the keyboard.
  [[nodiscard]] static Result<std::unique_ptr<WaylandKeyboard>, std::string> open(
      WaylandSession session = {}, sync::Clock& clock = sync::system_clock(),
      WaylandKeyboardTimings timings = {});

  bool is_trusted() override;
  std::optional<bool> is_trusted_with_prompt() override;
  ListenAccess listen_access() override;
  std::optional<KeyEvent> create_event(std::uint16_t key_code, bool down) override;
  // Errors: the texts of open.
  Result<void, std::string> post(const KeyEvent& event) override;
  PasteSource paste_source() override;

 private:
  WaylandKeyboard(WaylandSession session, sync::Clock& clock, WaylandKeyboardTimings timings);
  [[nodiscard]] Result<void, std::string> run(std::vector<std::string> args,
                                              std::string_view input) const;
  [[nodiscard]] Result<void, std::string> tap(const KeyEvent& event) const;

  WaylandSession session_;
  sync::Clock& clock_;
  WaylandKeyboardTimings timings_;
  std::mutex mutex_;  // one run at a time, in the order posted
  std::uint64_t held_flags_ = 0;
};

}  // namespace kestrival::platform
