// Keyboard: synthesized key events posted to whatever application has the focus, and the
// process's permissions to post and to listen to input events.
//
// Events speak the macOS keyboard: `key_code` is a macOS virtual key code (ANSI layout, e.g. 0x09
// the V key, 0x37 the left Command key, 61 the right Option key) and `flags` are the modifier
// flag masks below. A backend of another system translates them. An event may carry a UTF-16
// string, which replaces the characters the key would type (the key code is then not used for
// them).
//
// Threads: every member may be called from any thread; events posted by one thread arrive in the
// order they were posted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrival/base/result.hpp"

namespace kestrival::platform {

namespace key_flags {
inline constexpr std::uint64_t none = 0;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alternate = 0x80000;  // the Option key
inline constexpr std::uint64_t command = 0x100000;
// Device bit of the right-hand Option key, set beside `alternate`.
inline constexpr std::uint64_t right_alternate = 0x40;
}  // namespace key_flags

enum class KeyEventType {
  KeyDown,
  KeyUp,
  FlagsChanged,  // a modifier key went down or up; `flags` tells which modifiers are held after it
};

struct KeyEvent {
  KeyEventType type = KeyEventType::KeyDown;
  std::uint16_t key_code = 0;
  std::uint64_t flags = key_flags::none;
  std::u16string unicode;  // empty: the key types what it normally types

  bool operator==(const KeyEvent&) const = default;
};

// Where the paste shortcut of the focused application takes the text from: the clipboard, or the
// primary selection as well (Shift+Insert, which terminals paste the primary selection with and
// other programs the clipboard: keyboard/paste_shortcut.hpp).
enum class PasteSource { Clipboard, PrimarySelection };

// The answer of the input-monitoring (listen to input events) access check.
enum class ListenAccess { Granted, Denied, Unknown };

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Whether the process may post events (accessibility trust), checked without any prompt.
  [[nodiscard]] virtual bool is_trusted() = 0;
  // The same check, letting the system ask the user when the process is not trusted; the answer
  // is the one at the time of the call (a grant given later is seen by later checks). None when
  // the prompting check could not be made at all.
  [[nodiscard]] virtual std::optional<bool> is_trusted_with_prompt() = 0;
  // Whether the process may listen to input events (input monitoring).
  [[nodiscard]] virtual ListenAccess listen_access() = 0;

  // A new key-down or key-up event of `key_code` with no flags and no string; none when the
  // system cannot make one. Nothing is posted.
  [[nodiscard]] virtual std::optional<KeyEvent> create_event(std::uint16_t key_code, bool down) = 0;
  // Posts the event to the system's input stream, as if it came from the keyboard. The error is
  // the backend's own description of why the event did not reach the system (its display went
  // away); the keyboard stays usable for the calls that report it.
  [[nodiscard]] virtual Result<void, std::string> post(const KeyEvent& event) = 0;

  // What a Cmd+V posted now pastes in the focused application. A backend that posts Cmd+V as the
  // paste shortcut of the focused application answers for it; the others paste the clipboard.
  [[nodiscard]] virtual PasteSource paste_source() { return PasteSource::Clipboard; }
  // Whether the keys posted now reach a terminal, where Ctrl+C is the interrupt and Ctrl+V a byte
  // of its own. A backend that cannot tell answers no.
  [[nodiscard]] virtual bool focused_on_terminal() { return false; }
};

}  // namespace kestrival::platform
