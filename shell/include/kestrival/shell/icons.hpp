// The icon images built into the program.
#pragma once

#include <cstdint>
#include <span>

namespace kestrival::shell::icons {

// 256 × 256 RGBA PNG: a dark rounded square with a light mouse, and the reverse.
[[nodiscard]] std::span<const std::uint8_t> dark_png();
[[nodiscard]] std::span<const std::uint8_t> light_png();
// 32 × 32 RGBA PNG: the default window icon.
[[nodiscard]] std::span<const std::uint8_t> window_png();
// 36 × 36 × 4 bytes of RGBA, black, the shape in the alpha channel: the tray's template image.
inline constexpr int tray_size = 36;
[[nodiscard]] std::span<const std::uint8_t> tray_rgba();

}  // namespace kestrival::shell::icons
