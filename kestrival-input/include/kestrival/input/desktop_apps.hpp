// The launcher on a freedesktop system (Linux): an application is a desktop entry
// ("NAME.desktop") in the "applications" folders of the XDG data folders, found by its names, its
// ID or the kind of program it is (GenericName, Keywords), and started with `gio launch ENTRY`,
// which reads the entry's Exec line (field codes, quoting, Terminal=true) the way the desktop does,
// without a shell.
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

// What a desktop entry's "[Desktop Entry]" group says of its application, each list with the
// localised values (Name[zh_CN] beside Name) in file order.
struct ApplicationEntry {
  std::vector<std::string> names;          // Name
  std::vector<std::string> generic_names;  // GenericName: the kind of program, "Text Editor"
  std::vector<std::string> keywords;       // every word of Keywords
  bool settings = false;                   // a settings dialog: "Settings" among its Categories
  std::string try_exec;                    // TryExec: a program that must be installed; or empty
  bool operator==(const ApplicationEntry&) const = default;
};

// None when the entry is not a launchable application: its Type is not "Application", it is
// Hidden (removed by the user) or it has no Exec line.
[[nodiscard]] std::optional<ApplicationEntry> application_entry(std::string_view entry);

// Whether an entry's TryExec is installed: none given, an absolute path of an executable file, or
// a name found on PATH.
[[nodiscard]] bool try_exec_found(std::string_view try_exec);

struct DesktopApp {
  std::filesystem::path file;  // the entry's own file
  std::string id;              // its desktop file ID without ".desktop", e.g. "org.gnome.Foo"
  ApplicationEntry entry;
  bool operator==(const DesktopApp&) const = default;
};

// The installed applications of `dirs`, searched in order (subfolders too; "sub/foo.desktop" has
// the ID "sub-foo"); an ID found in an earlier folder hides the same ID later, also when that
// entry is not launchable or its TryExec is missing. Within a folder, in order of the ID.
[[nodiscard]] std::vector<DesktopApp> installed_applications(
    const std::vector<std::filesystem::path>& dirs);

// The application that best matches a cleaned query (score_name_match against the query's
// candidate keys, at least 120), by the first that differs of: a match equal to a candidate name
// over a partial one (the settings entry "Text Editor Settings" does not win "Text Editor"); an
// application over a settings dialog; a match by Name or ID over one by GenericName over one by
// Keywords; the higher score. The first of equals wins; none without a match.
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
