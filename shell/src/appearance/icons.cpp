/*
 * Gives views of four images linked into the program, each bounded by a start and an end symbol.
 * Nothing is copied, and the bytes stay valid for the whole run.
 */
#include "kestrival/shell/icons.hpp"

extern "C" {
// An end symbol serves only as the address one past the last byte.
extern const std::uint8_t kestrival_icon_dark[], kestrival_icon_dark_end[];
extern const std::uint8_t kestrival_icon_light[], kestrival_icon_light_end[];
extern const std::uint8_t kestrival_icon_window[], kestrival_icon_window_end[];
extern const std::uint8_t kestrival_icon_tray[], kestrival_icon_tray_end[];
}

namespace kestrival::shell::icons {

std::span<const std::uint8_t> dark_png() {
  return {kestrival_icon_dark, kestrival_icon_dark_end};
}
std::span<const std::uint8_t> light_png() {
  return {kestrival_icon_light, kestrival_icon_light_end};
}
std::span<const std::uint8_t> window_png() {
  return {kestrival_icon_window, kestrival_icon_window_end};
}
std::span<const std::uint8_t> tray_rgba() {
  return {kestrival_icon_tray, kestrival_icon_tray_end};
}

}  // namespace kestrival::shell::icons
