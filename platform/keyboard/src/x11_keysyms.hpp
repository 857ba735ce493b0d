// How the X11 backend reads the macOS keyboard: virtual key codes and modifier flags as X keysyms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrival::platform::x11 {

using Keysym = unsigned long;  // X11's KeySym

// The keysym of a macOS virtual key code (ANSI layout, modifiers included); none for a code this
// backend does not know. The Command keys are Linux's shortcut key, Control.
[[nodiscard]] std::optional<Keysym> keysym_for_key_code(std::uint16_t key_code);

// The modifier flag of a macOS modifier key code (0x37 Command ... 0x3E right Control); none for
// other keys.
[[nodiscard]] std::optional<std::uint64_t> modifier_flag_of(std::uint16_t key_code);

// The Command keys (0x37 left, 0x36 right) stand for two keys here: held as the Command modifier
// of a combination they are Linux's shortcut key, Control; pressed as a combination's own key
// (the macro key "win") they are the key in the same place of a PC keyboard, Super.
[[nodiscard]] bool is_command_key(std::uint16_t key_code);
[[nodiscard]] Keysym command_key_keysym(std::uint16_t key_code, bool as_modifier);

// The modifier keys that the flags hold, each once, in a fixed order.
[[nodiscard]] std::vector<Keysym> keysyms_for_flags(std::uint64_t flags);

// The keysym that types one Unicode scalar value: Return, Tab and BackSpace for their control
// characters, Latin-1 keysyms for printable Latin-1, the Unicode keysym range otherwise.
[[nodiscard]] Keysym keysym_for_code_point(char32_t code_point);

// The code points of a UTF-16 string; an unpaired surrogate becomes U+FFFD, and a carriage return
// directly before a line feed is dropped (one line break, one Return). Each string stands alone:
// one that starts with a line feed types it, whatever the one before ended with.
[[nodiscard]] std::vector<char32_t> code_points_to_type(const std::u16string& units);

}  // namespace kestrival::platform::x11
