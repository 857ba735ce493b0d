/*
 * Finds the bundle for a macOS application query in stages, each reached only when the one before
 * finds nothing. An existing path is taken as it stands, then an exact name among the scanned
 * folders, and last the best score over the scanned bundles and those from Spotlight. Paths are
 * passed around as configured and go through host_path only where the file system is touched. When
 * nothing fits, the caller falls back to opening by name.
 */
#include <fmt/format.h>

#include <algorithm>

#include "kestrival/base/log.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/input/app_launcher.hpp"
#include "kestrival/input/app_names.hpp"
#include "launcher_paths.hpp"

namespace kestrival::input::macos {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

bool is_bundle(const fs::path& path) {
  return path_extension(path) == "app" && !is_excluded_bundle(path);
}

std::optional<fs::path> direct_path(const LauncherConfig& config, std::string_view query) {
  fs::path path{std::string(query)};
  // Without a known home the "~/" stays literal.
  if (query.starts_with("~/") && config.home) path = *config.home / query.substr(2);
  // A bare "Foo.app" counts as a path too. If it does not exist, the query goes on to name
  // matching.
  const bool looks_like_path =
      query.starts_with("/") || query.starts_with("~/") || query.ends_with(".app");
  std::error_code ec;
  if (looks_like_path && fs::exists(host_path(config, path), ec)) return path;
  return std::nullopt;
}

// The bundles of one folder, in listing order; folders directly inside are listed once too when
// `descend` is set.
void scan_folder(const LauncherConfig& config, const fs::path& dir, bool descend, Paths& out) {
  // A folder that cannot be opened contributes nothing, and an error midway ends its listing but
  // keeps what was found, so one bad root does not stop the scan.
  std::error_code ec;
  for (auto it = fs::directory_iterator(host_path(config, dir), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The path is rebuilt on the configured folder, not taken from the iterator, because
    // location_bonus compares path prefixes.
    const fs::path path = dir / it->path().filename();
    std::error_code dir_ec;
    // A bundle, excluded or not, is never descended into.
    if (path_extension(path) == "app") {
      if (!is_excluded_bundle(path)) out.push_back(path);
    } else if (descend && fs::is_directory(it->path(), dir_ec)) {
      // Passing false ends the recursion one level down.
      scan_folder(config, path, false, out);
    }
  }
}

Paths scan(const LauncherConfig& config) {
  Paths bundles;
  for (const SearchRoot& root : config.search_roots)
    scan_folder(config, root.dir, root.with_subfolders, bundles);
  return bundles;
}

std::optional<fs::path> exact_name(const Paths& scanned, const std::vector<CandidateKey>& keys) {
  // Keys are taken in candidate order, so an exact hit on the query itself beats an alias in a
  // better location.
  for (const CandidateKey& key : keys) {
    // An empty key would equal any stem that also normalizes to nothing.
    if (key.key.empty()) continue;
    Paths matches;
    for (const fs::path& path : scanned) {
      const auto stem = path_stem(path);
      if (stem && normalize_app_key(*stem) == key.key) matches.push_back(path);
    }
    if (matches.empty()) continue;
    // Among equal names the better location wins: /Applications (100) comes before an Applications
    // folder in the home (95). The stable sort leaves ties in scan order.
    std::ranges::stable_sort(matches, std::ranges::greater{},
                             [](const fs::path& p) { return location_bonus(p); });
    return matches.front();
  }
  return std::nullopt;
}

constexpr std::string_view kLogTarget = "kestrival_input::launcher";
constexpr std::size_t kMaxToolOutput = 1 << 20;
// A Spotlight listing of every application on a large machine is some megabytes: the whole of it
// is read, and only a runaway tool meets this bound.
constexpr std::size_t kMaxSpotlightOutput = 64 << 20;

Paths spotlight(const sync::Context& ctx, const LauncherConfig& config,
                const std::vector<std::string>& names) {
  Paths found;
  for (const std::string& name : names) {
    const std::string term = escape_mdfind_term(name);
    // An empty term would turn the pattern into "**" and match every application.
    if (term.empty()) continue;
    // The asterisks ask for a substring and "cd" ignores case and diacritics, so the hits are
    // loose and still need scoring.
    const std::string query = fmt::format(
        "kMDItemContentType == 'com.apple.application-bundle' && (kMDItemDisplayName == "
        "'*{0}*'cd || kMDItemFSName == '*{0}*'cd)",
        term);
    auto out = process::Command("mdfind").arg(query).output(ctx, kMaxSpotlightOutput);
    if (!out || !out->status.success()) continue;
    // Output that was cut off is still used; each line must name an existing bundle to count.
    if (out->stdout_truncated)
      log::warn(kLogTarget, "mdfind printed more than {} bytes; the rest is not read",
                kMaxSpotlightOutput);
    for (const std::string& line : output_lines(out->stdout_bytes)) {
      const fs::path path(line);
      std::error_code ec;
      if (is_bundle(path) && fs::exists(host_path(config, path), ec) &&
          std::ranges::find(found, path) == found.end())
        found.push_back(path);
    }
    // The first name with a usable hit ends the search, so later aliases cost no further process.
    if (!found.empty()) break;
  }
  return found;
}

// The display name Spotlight keeps for a bundle, without trailing ".app"s.
std::optional<std::string> display_name(const sync::Context& ctx, const LauncherConfig& config,
                                        const fs::path& path) {
  auto out =
      process::Command("mdls")
          .args({"-raw", "-name", "kMDItemDisplayName", absolute_path(config, path).string()})
          .output(ctx, kMaxToolOutput);
  if (!out || !out->status.success()) return std::nullopt;
  std::string name(text::trim(text::lossy_utf8(out->stdout_bytes)));
  // mdls prints "(null)" for an attribute that is not set.
  if (name.empty() || name == "(null)") return std::nullopt;
  while (name.ends_with(".app"))
    name.resize(name.size() - 4);
  return name;
}

std::optional<fs::path> best_of(const sync::Context& ctx, const LauncherConfig& config,
                                const Paths& from_spotlight, const Paths& scanned,
                                const std::vector<CandidateKey>& keys) {
  // Spotlight's paths go first in the pool, and since only a strictly greater total replaces the
  // best, they win ties.
  Paths pool = from_spotlight;
  for (const fs::path& path : scanned)
    if (std::ranges::find(from_spotlight, path) == from_spotlight.end()) pool.push_back(path);
  std::optional<fs::path> best;
  std::int32_t best_total = 0;
  for (const fs::path& path : pool) {
    std::int32_t score = score_name_match(path_stem(path).value_or(""), keys);
    // Each display name costs an mdls run, so it is asked only where the file name is not already
    // an exact match: those score 1000 for the query and, for example, 845 for the second
    // candidate. The better of the two scores counts.
    if (score <= 799 && std::ranges::find(from_spotlight, path) != from_spotlight.end())
      if (auto name = display_name(ctx, config, path))
        score = std::max(score, score_name_match(*name, keys));
    // The threshold applies before the location bonus, so a good folder cannot lift a weak name
    // over it.
    if (score < 120) continue;
    const std::int32_t total = score + location_bonus(path);
    if (!best || total > best_total) {
      best = path;
      best_total = total;
    }
  }
  return best;
}

}  // namespace

std::optional<fs::path> resolve_app_bundle(const sync::Context& ctx, const LauncherConfig& config,
                                           std::string_view query) {
  if (auto path = direct_path(config, query)) return path;
  const std::vector<CandidateKey> keys = candidate_keys(query);
  const Paths scanned = scan(config);
  if (auto path = exact_name(scanned, keys)) return path;
  const Paths from_spotlight = spotlight(ctx, config, app_name_candidates(query));
  return best_of(ctx, config, from_spotlight, scanned, keys);
}

}  // namespace kestrival::input::macos
