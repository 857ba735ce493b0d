/*
 * Opens an application by name. The request is cleaned, refused when empty or still holding a
 * template placeholder, and handed to the launcher of the platform. On macOS a bundle resolved to
 * a path is opened directly, and only when none resolves are the candidate names tried in turn.
 * The configuration built here supplies the folders that both platforms search.
 */
#include "kestrival/input/app_launcher.hpp"

#include <cstdlib>

#include "kestrival/base/process.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/base/user_environment.hpp"
#include "kestrival/input/app_names.hpp"
#include "kestrival/input/desktop_apps.hpp"
#include "launch_failures.hpp"
#include "launcher_paths.hpp"

namespace kestrival::input {
namespace {

constexpr std::size_t kMaxOpenOutput = 1 << 20;

Result<void, InputError> open_bundle(const sync::Context& ctx, const LauncherConfig& config,
                                     std::string_view name, const std::filesystem::path& bundle) {
  auto out = process::user_program("open")
                 .arg(macos::absolute_path(config, bundle).string())
                 .output(ctx, kMaxOpenOutput);
  if (!out) return fail(launch_failures::cannot_start(out.error()));
  // Success is decided by the exit status alone. On failure the message carries the trimmed error
  // output, or the bundle path when that output is blank.
  if (out->status.success()) return {};
  const std::string error_output = text::lossy_utf8(out->stderr_bytes);
  const std::string_view why = text::trim(error_output);
  if (!why.empty()) return fail(launch_failures::cannot_open(name, why));
  return fail(launch_failures::cannot_open(bundle.string()));
}

}  // namespace

std::vector<SearchRoot> LauncherConfig::default_search_roots(
    const std::optional<std::filesystem::path>& home) {
  std::vector<SearchRoot> roots;
  // Order matters: exact_name keeps it among bundles with the same location bonus. Only
  // /Applications has its direct subfolders scanned as well.
  if (home) roots.push_back({*home / "Applications", false});
  roots.push_back({"/Applications", true});
  for (const char* dir : {"/Applications/Utilities", "/System/Applications",
                          "/System/Applications/Utilities", "/System/Library/CoreServices"})
    roots.push_back({dir, false});
  return roots;
}

std::vector<std::filesystem::path> LauncherConfig::default_application_dirs(
    const std::optional<std::filesystem::path>& home, const char* data_home,
    const char* data_dirs) {
  std::vector<std::filesystem::path> bases;
  // An empty data_home counts as unset and falls back to ~/.local/share; with no home either,
  // there is no user folder.
  if (data_home && *data_home)
    bases.emplace_back(data_home);
  else if (home)
    bases.push_back(*home / ".local/share");
  const std::string_view shared =
      data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  for (std::string_view rest = shared; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    // Without a colon, substr(0, npos) takes the whole rest. "/a::/b" gives "/a", "" and "/b".
    bases.emplace_back(std::string(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  std::vector<std::filesystem::path> dirs;
  // Empty and relative bases are dropped here. The order is kept because installed_applications
  // lets the first folder holding an ID win, so the user's entries come before the shared ones.
  for (const auto& base : bases)
    if (base.is_absolute()) dirs.push_back(base / "applications");
  return dirs;
}

LauncherConfig LauncherConfig::from_environment() {
  LauncherConfig config;
  if (const char* home = std::getenv("HOME")) config.home = std::filesystem::path(home);
  std::error_code ec;
  // With the error_code overload, a working directory that cannot be read leaves an empty path
  // instead of throwing.
  config.working_dir = std::filesystem::current_path(ec);
  config.search_roots = default_search_roots(config.home);
  config.application_dirs = default_application_dirs(config.home, std::getenv("XDG_DATA_HOME"),
                                                     std::getenv("XDG_DATA_DIRS"));
  return config;
}

Result<void, InputError> open_application(const sync::Context& ctx, const LauncherConfig& config,
                                          std::string_view app) {
  const std::string name = clean_app_query(app);
  if (name.empty()) return fail(launch_failures::empty_name());
  // Both braces must be present, in any position: "{app}" is refused, while "a{b" goes on as a
  // name.
  if (name.find('{') != std::string::npos && name.find('}') != std::string::npos)
    return fail(launch_failures::unfilled_template());
#if defined(__APPLE__)
  return macos::open_application(ctx, config, name);
#else
  return desktop::open_application(ctx, config, name);
#endif
}

namespace macos {

Result<void, InputError> open_application(const sync::Context& ctx, const LauncherConfig& config,
                                          std::string_view query) {
  // Once a bundle resolves, its result is final: a failure to open it does not fall back to the
  // names below.
  if (auto bundle = resolve_app_bundle(ctx, config, query))
    return open_bundle(ctx, config, query, *bundle);
  // "-a" takes the next argument as its value, so a name starting with "-" is never an option.
  for (const std::string& name : app_name_candidates(query)) {
    // A tool that cannot start and one that exits with an error both just move on to the next
    // name.
    auto out = process::user_program("open").args({"-a", name}).output(ctx, kMaxOpenOutput);
    if (out && out->status.success()) return {};
  }
  return fail(launch_failures::not_found(query));
}

}  // namespace macos
}  // namespace kestrival::input
