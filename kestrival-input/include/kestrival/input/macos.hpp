// Key events that deliver text: Unicode typing and the paste shortcut, posted through the
// keyboard port to whatever application has the focus.
//
// Both block their caller only while posting; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/input/input_error.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::input::macos {

// The longest Unicode string one key event carries, in UTF-16 code units.
inline constexpr std::size_t unicode_chunk_units = 16;

// Types `text` (UTF-8; ill-formed bytes become U+FFFD) as pairs of key-down/key-up events with
// key code 0, each carrying up to 16 UTF-16 units, a surrogate pair or "\r\n" never split. Fails
// with KeySimulationFailed "缺少 macOS 辅助功能权限" without trust (before any event) or
// `kNoKeyEvent` when an event cannot be made, or the keyboard's own text
// when one did not reach the system (chunks already posted stay).
[[nodiscard]] Result<void, InputError> send_unicode_text(platform::Keyboard& keyboard,
                                                         std::string_view text);

// Posts Cmd+V (key code 9 down then up, with the Command flag). The same failures as above; when
// an event cannot be made nothing is posted.
[[nodiscard]] Result<void, InputError> simulate_cmd_v(platform::Keyboard& keyboard);

}  // namespace kestrival::input::macos
