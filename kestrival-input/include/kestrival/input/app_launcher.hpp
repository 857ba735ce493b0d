// The application launcher: an application name as spoken or written, resolved to an installed
// application bundle and opened with `open` (macOS), or to a desktop entry started with `gio
// launch` on other systems (desktop_apps.hpp).
//
// Resolution: a direct path; else an exact name among the bundles of the search roots; else
// Spotlight (`mdfind`, and `mdls` for display names), ranked by a name score plus a bonus for
// the folder; else `open -a` with each candidate name. The tools are found on PATH and run by
// argv; every path handed to them is absolute. Each child is waited for (ctx may stop the wait)
// and reaped; nothing is cached between calls.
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
#include "kestrival/input/input_error.hpp"

namespace kestrival::input {

struct SearchRoot {
  std::filesystem::path dir;     // as the system names it, e.g. "/Applications"
  bool with_subfolders = false;  // folders directly inside are listed once too
};

struct LauncherConfig {
  // The search roots, in order: the user's "Applications" under `home` (when there is one),
  // "/Applications" (with its subfolders), "/Applications/Utilities", "/System/Applications",
  // "/System/Applications/Utilities", "/System/Library/CoreServices".
  [[nodiscard]] static std::vector<SearchRoot> default_search_roots(
      const std::optional<std::filesystem::path>& home);
  // The "applications" folders of the XDG data folders, in order: under $XDG_DATA_HOME (or
  // `home`/.local/share), then under each of $XDG_DATA_DIRS (or /usr/local/share and
  // /usr/share). Relative folders are not used.
  [[nodiscard]] static std::vector<std::filesystem::path> default_application_dirs(
      const std::optional<std::filesystem::path>& home, const char* data_home,
      const char* data_dirs);
  // HOME from the environment, the process's working folder, the default roots and the
  // application folders of the environment's XDG data folders.
  [[nodiscard]] static LauncherConfig from_environment();

  // Where the system's paths are looked up on this machine: a path P is read at
  // file_system_root / P. Paths given to the tools, scored and reported stay the system's.
  std::filesystem::path file_system_root = "/";
  std::optional<std::filesystem::path> home;  // HOME; none when unset
  std::filesystem::path working_dir;          // what a relative name is taken against
  std::vector<SearchRoot> search_roots;
  std::vector<std::filesystem::path> application_dirs;  // where desktop entries are searched
};

// Opens the application of an `open_app` step. The text is cleaned (clean_app_query); then:
// "应用名称为空" when nothing is left, the template text when it still holds "{" and "}", else
// macos::open_application on macOS and desktop::open_application elsewhere. Every failure is
// KeySimulationFailed.
[[nodiscard]] Result<void, InputError> open_application(const sync::Context& ctx,
                                                        const LauncherConfig& config,
                                                        std::string_view app);

namespace macos {

struct CandidateKey {
  std::string key;       // normalize_app_key of a candidate name; may be empty
  bool primary = false;  // the query's own key
  bool operator==(const CandidateKey&) const = default;
};

// The keys of app_name_candidates(query), the first primary.
[[nodiscard]] std::vector<CandidateKey> candidate_keys(std::string_view query);

// The best match of `name` against the keys: 1000 for the primary key's equal, 850 − 5·i for the
// key at position i ≥ 1; starting with it 450 − c or 350 − 5·i − c; containing it 240 − c or
// 170 − 5·i − c, where c is the length of the name's key in characters (at most 80); at least 0.
[[nodiscard]] std::int32_t score_name_match(std::string_view name,
                                            const std::vector<CandidateKey>& keys);

// The bonus of a path's folder: 80 "/Applications/Utilities/", 100 "/Applications/", 80
// "/System/Applications/Utilities/", 90 "/System/Applications/" and Finder, 95 elsewhere with
// "/Applications/" and without "/target/", −100 with "/target/", 20 otherwise.
[[nodiscard]] std::int32_t location_bonus(const std::filesystem::path& path);

// Input methods, caches and bundles inside other bundles are not launch targets.
[[nodiscard]] bool is_excluded_bundle(const std::filesystem::path& path);

// `name` without " ' * ? and backslashes, for a Spotlight query term.
[[nodiscard]] std::string escape_mdfind_term(std::string_view name);

// The path of the bundle for a cleaned name, or none.
[[nodiscard]] std::optional<std::filesystem::path> resolve_app_bundle(const sync::Context& ctx,
                                                                      const LauncherConfig& config,
                                                                      std::string_view query);

// Resolves a cleaned name and opens the bundle with `open PATH`; without a bundle tries
// `open -a NAME` for every candidate name. Failures: "启动应用失败: {os error}",
// "无法打开应用「{name}」: {open's error output}", "无法打开应用「{bundle path}」",
// "未找到应用「{name}」".
[[nodiscard]] Result<void, InputError> open_application(const sync::Context& ctx,
                                                        const LauncherConfig& config,
                                                        std::string_view query);

}  // namespace macos
}  // namespace kestrival::input
