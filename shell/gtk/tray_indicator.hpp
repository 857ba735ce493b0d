// The tray's indicator. Where the desktop runs a tray service (StatusNotifier), it is that
// service's item; where it runs only an XEmbed tray (trayer, older panels), the indicator falls
// back to a status icon of its own making, made here in place of the library's.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <string>

namespace kestrival::shell::gtk {

// An application-status indicator named `id`, showing the icon `id` from `icon_dir`.
[[nodiscard]] AppIndicator* new_tray_indicator(const std::string& id,
                                               const std::filesystem::path& icon_dir);

}  // namespace kestrival::shell::gtk
