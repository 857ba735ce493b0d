// The tray's template image as a Linux panel shows it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrival::shell {

// A template image holds its shape in the alpha channel and leaves the colour to the system,
// which tints it to suit the menu bar. No Linux tray tints, and a panel may be dark or light, so
// the shape is drawn black inside a white outline (`tray_outline_px` wide, soft-edged) that
// reads on either. `rgba` is width × height × 4 bytes, rows top to bottom; the result has the
// same layout and size. The outline must fit inside the image: shapes keep a margin for it.
inline constexpr double tray_outline_px = 1.5;
[[nodiscard]] std::vector<std::uint8_t> outlined_template(std::span<const std::uint8_t> rgba,
                                                          int width, int height);

}  // namespace kestrival::shell
