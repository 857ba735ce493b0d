// The launcher on a freedesktop system (Linux): an application is a desktop entry
// ("NAME.desktop") in the "applications" folders of the XDG data folders, found by its names or
// its ID and started with `gio launch ENTRY`, which reads the entry's Exec line (field codes,
// quoting, Terminal=true) the way the desktop does, without a shell.
//
// Everything blocks the calling thread; run it on a worker, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/input/app_launcher.hpp"
#include "kestrival/input/input_error.hpp"

namespace kestrival::input::desktop {

// The names a desktop entry's "[Desktop Entry]" group gives its application: Name and every
// localised Name[…], in file order. None when the entry is not a launchable application: its
// Type is not "Application", it is Hidden (removed by the user) or it has no Exec line.
[[nodiscard]] std::optional<std::vector<std::string>> application_names(std::string_view entry);

struct DesktopApp {
  std::filesystem::path file;      // the entry's own file
  std::string id;                  // its desktop file ID without ".desktop", e.g. "org.gnome.Foo"
  std::vector<std::string> names;  // application_names
  bool operator==(const DesktopApp&) const = default;
};

// The applications of `dirs`, searched in order (subfolders too; "sub/foo.desktop" has the ID
// "sub-foo"); an ID found in an earlier folder hides the same ID later. Within a folder, in
// order of the ID.
[[nodiscard]] std::vector<DesktopApp> installed_applications(
    const std::vector<std::filesystem::path>& dirs);

// The application whose names or ID best match a cleaned query (score_name_match against the
// query's candidate keys, at least 120; the first of equal scores); none without one.
[[nodiscard]] std::optional<DesktopApp> best_application(const std::vector<DesktopApp>& apps,
                                                         std::string_view query);

// Finds the application of a cleaned query in config.application_dirs and launches it; a query
// that is the path of a desktop entry ("/…" or "~/…" ending ".desktop") launches that entry.
// Failures: "未找到应用「{name}」" (nothing matches; nothing is run), "启动应用失败: {os error}"
// (gio cannot be run), "无法打开应用「{entry file}」" (gio launched nothing).
[[nodiscard]] Result<void, InputError> open_application(const sync::Context& ctx,
                                                        const LauncherConfig& config,
                                                        std::string_view query);

}  // namespace kestrival::input::desktop
