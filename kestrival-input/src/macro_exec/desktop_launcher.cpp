#include <algorithm>
#include <map>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/user_environment.hpp"
#include "kestrival/input/app_names.hpp"
#include "kestrival/input/desktop_apps.hpp"
#include "launch_failures.hpp"

namespace kestrival::input::desktop {
namespace {

namespace stdfs = std::filesystem;

// Entries are a few kilobytes; a larger file is no desktop entry.
constexpr std::size_t kMaxEntryBytes = 256 * 1024;
constexpr std::string_view kEntrySuffix = ".desktop";
constexpr std::int32_t kLeastScore = 120;
// Equal to a candidate name: 1000 for the query, 850 less a little for the others.
constexpr std::int32_t kLeastExactScore = 800;

// The entries of one folder by ID, subfolders included.
std::map<std::string, stdfs::path> entries_of(const stdfs::path& dir) {
  std::map<std::string, stdfs::path> entries;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(dir, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(dir).string();
    std::error_code file_ec;
    if (!relative.ends_with(kEntrySuffix) || !it->is_regular_file(file_ec)) continue;
    std::string id = relative.substr(0, relative.size() - kEntrySuffix.size());
    std::ranges::replace(id, '/', '-');
    entries.emplace(std::move(id), it->path());
  }
  return entries;
}

std::optional<stdfs::path> entry_path(const LauncherConfig& config, std::string_view query) {
  if (!query.ends_with(kEntrySuffix)) return std::nullopt;
  if (query.starts_with("/")) return stdfs::path(std::string(query));
  if (query.starts_with("~/") && config.home) return *config.home / query.substr(2);
  return std::nullopt;
}

// gio leaves the application running and ends; the application keeps gio's standard streams,
// so they are the client's own rather than pipes that nobody reads once gio is gone.
Result<void, InputError> launch(const sync::Context& ctx, const stdfs::path& entry) {
  auto child = process::user_program("gio")
                   .args({"launch", entry.string()})
                   .stdin_mode(process::Stdio::Null)
                   .stdout_mode(process::Stdio::Null)
                   .spawn();
  if (!child) return fail(launch_failures::cannot_start(child.error()));
  auto status = child->wait(ctx);
  if (!status) return fail(launch_failures::cannot_start(status.error()));
  if (!status->success()) return fail(launch_failures::cannot_open(entry.string()));
  return {};
}

// How well an application matches, compared field by field (best_application).
struct AppMatch {
  bool exact = false;        // equal to a candidate name
  bool application = false;  // not a settings dialog
  int field = 0;             // 2 Name or ID, 1 GenericName, 0 Keywords
  std::int32_t score = 0;
  auto operator<=>(const AppMatch&) const = default;
};

std::int32_t best_score(const std::vector<std::string>& texts,
                        const std::vector<macos::CandidateKey>& keys) {
  std::int32_t score = 0;
  for (const std::string& text : texts)
    score = std::max(score, macos::score_name_match(text, keys));
  return score;
}

// The app's best match, by Name or ID first; none below the least score.
std::optional<AppMatch> app_match(const DesktopApp& app,
                                  const std::vector<macos::CandidateKey>& keys) {
  const std::int32_t by_field[] = {
      best_score(app.entry.keywords, keys), best_score(app.entry.generic_names, keys),
      std::max(macos::score_name_match(app.id, keys), best_score(app.entry.names, keys))};
  std::optional<AppMatch> best;
  for (int field = 0; field < 3; ++field) {
    const std::int32_t score = by_field[field];
    if (score < kLeastScore) continue;
    const AppMatch match{score >= kLeastExactScore, !app.entry.settings, field, score};
    if (!best || match > *best) best = match;
  }
  return best;
}

}  // namespace

std::vector<DesktopApp> installed_applications(const std::vector<stdfs::path>& dirs) {
  std::vector<DesktopApp> apps;
  std::vector<std::string> seen;
  for (const stdfs::path& dir : dirs) {
    for (auto& [id, file] : entries_of(dir)) {
      if (std::ranges::find(seen, id) != seen.end()) continue;
      seen.push_back(id);
      auto text = fs::read_text_file_bounded(file, kMaxEntryBytes);
      if (!text) continue;
      auto entry = application_entry(*text);
      if (entry && try_exec_found(entry->try_exec)) apps.push_back({file, id, std::move(*entry)});
    }
  }
  return apps;
}

std::optional<DesktopApp> best_application(const std::vector<DesktopApp>& apps,
                                           std::string_view query) {
  const std::vector<macos::CandidateKey> keys = macos::candidate_keys(query);
  const DesktopApp* best = nullptr;
  std::optional<AppMatch> best_match;
  for (const DesktopApp& app : apps) {
    const auto match = app_match(app, keys);
    if (match && (!best_match || *match > *best_match)) {
      best = &app;
      best_match = match;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

Result<void, InputError> open_application(const sync::Context& ctx, const LauncherConfig& config,
                                          std::string_view query) {
  if (auto entry = entry_path(config, query)) {
    std::error_code ec;
    if (stdfs::is_regular_file(*entry, ec)) return launch(ctx, *entry);
  }
  if (auto app = best_application(installed_applications(config.application_dirs), query))
    return launch(ctx, app->file);
  return fail(launch_failures::not_found(query));
}

}  // namespace kestrival::input::desktop
