/*
 * Picks one of two embedded PNGs for a theme and asks the host to make it the application's icon.
 * The icon is set only on the main thread, so sync_app_icon posts both the choice and the setting
 * there, and logs a failure instead of returning it.
 */
#include "kestrival/shell/appearance.hpp"

#include "kestrival/base/log.hpp"
#include "kestrival/shell/icons.hpp"
#include "log_targets.hpp"

namespace kestrival::shell::appearance {

using core::config::ThemeMode;

std::span<const std::uint8_t> icon_for(Host& host, ThemeMode theme) {
  switch (theme) {
    case ThemeMode::Dark:
      return icons::dark_png();
    case ThemeMode::Light:
      return icons::light_png();
    case ThemeMode::System: {
      // With no main window to ask, a failed query, or a look other than Light, the dark icon is
      // used.
      auto look = host.windows().exists(main_window) ? host.windows().theme(main_window)
                                                     : HostResult<Appearance>(fail("no window"));
      return look && *look == Appearance::Light ? icons::light_png() : icons::dark_png();
    }
  }
  std::abort();
}

Result<void, std::string> set_native_icon(Host& host, std::span<const std::uint8_t> png) {
  if (!host.main_thread().on_owner_thread()) return fail(std::string(not_on_main_thread));
  if (!host.app_icon().set_application_icon(png)) return fail(std::string(undecodable_icon));
  return {};
}

void sync_app_icon(Host& host, ThemeMode theme) {
  // The task holds `host` by reference, so the host must outlive the queue.
  const bool queued = host.main_thread().post([&host, theme] {
    if (auto set = set_native_icon(host, icon_for(host, theme)); !set)
      log::warn(log_targets::appearance, "更新应用图标失败: {}", set.error());
  });
  if (!queued)
    log::warn(log_targets::appearance, "无法调度应用图标更新: {}", "the main loop has ended");
}

}  // namespace kestrival::shell::appearance
