// The HID usages the mouse's input is made of: its buttons, the SW3 and SW4 keys (sent as
// keyboard keys), the wheel and the pointer's motion.
#pragma once

#include <cstdint>

namespace kestrival::platform::hid {

namespace usage_page {
inline constexpr std::uint32_t generic_desktop = 0x01;
inline constexpr std::uint32_t keyboard = 0x07;
inline constexpr std::uint32_t button = 0x09;
}  // namespace usage_page

namespace usage {
// Generic desktop page.
inline constexpr std::uint32_t x = 0x30;
inline constexpr std::uint32_t y = 0x31;
inline constexpr std::uint32_t wheel = 0x38;
// Keyboard page.
inline constexpr std::uint32_t key_return = 0x28;     // SW3
inline constexpr std::uint32_t key_backspace = 0x2A;  // SW4
// Button page: buttons 1 to 3.
inline constexpr std::uint32_t button_left = 1;
inline constexpr std::uint32_t button_right = 2;
inline constexpr std::uint32_t button_middle = 3;
}  // namespace usage

}  // namespace kestrival::platform::hid
