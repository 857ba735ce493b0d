// The application icon follows the look: dark icon on a dark look, light on a light one;
// "system" follows the main window's appearance.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell::appearance {

inline constexpr std::string_view not_on_main_thread = "应用图标需要在主线程更新";
inline constexpr std::string_view undecodable_icon = "无法解码应用图标";

// Any thread: schedules the change on the host's main thread and returns at once. Changes run
// in the order scheduled, so the last theme wins. Failures are logged as warnings.
void sync_app_icon(Host& host, core::config::ThemeMode theme);

// The icon for `theme`; "system" asks the `main` window, dark when it cannot tell.
[[nodiscard]] std::span<const std::uint8_t> icon_for(Host& host, core::config::ThemeMode theme);

// Main thread only: sets `png` as the application's icon.
[[nodiscard]] Result<void, std::string> set_native_icon(Host& host,
                                                        std::span<const std::uint8_t> png);

}  // namespace kestrival::shell::appearance
