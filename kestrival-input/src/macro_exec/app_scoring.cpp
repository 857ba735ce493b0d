/*
 * Rates how well a name fits a list of candidate keys, and separately how good a bundle's location
 * is. candidate_keys builds the list in order of preference, and score_name_match returns the best
 * score that one of its keys reaches. Name score and location bonus stay apart so that callers can
 * set a threshold on the name alone.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "kestrival/base/text.hpp"
#include "kestrival/input/app_launcher.hpp"
#include "kestrival/input/app_names.hpp"

namespace kestrival::input::macos {
namespace {

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for ([[maybe_unused]] const text::CodePoint& c : text::chars(text))
    ++count;
  return count;
}

// Equality ranks above a prefix, and a prefix above a substring. Longer names lose a point per
// character and later keys five per place: "Google Chrome" against the primary key "chrome" is a
// substring of 12 characters, so 240 - 12 = 228.
std::int32_t score_against(const std::string& n, std::int32_t c, const CandidateKey& key,
                           std::int32_t i) {
  if (key.key.empty()) return 0;
  if (n == key.key) return key.primary ? 1000 : 850 - 5 * i;
  if (n.starts_with(key.key)) return key.primary ? 450 - c : 350 - 5 * i - c;
  if (n.find(key.key) != std::string::npos) return key.primary ? 240 - c : 170 - 5 * i - c;
  return 0;
}

}  // namespace

std::vector<CandidateKey> candidate_keys(std::string_view query) {
  std::vector<CandidateKey> keys;
  for (const std::string& name : app_name_candidates(query))
    keys.push_back({normalize_app_key(name), keys.empty()});
  return keys;
}

std::int32_t score_name_match(std::string_view name, const std::vector<CandidateKey>& keys) {
  const std::string n = normalize_app_key(name);
  if (n.empty()) return 0;
  // Counted in code points, not bytes. The cap at 80 keeps a substring match on the primary key at
  // 160 or more.
  const auto c = static_cast<std::int32_t>(std::min<std::size_t>(char_count(n), 80));
  std::int32_t best = 0;
  for (std::size_t i = 0; i < keys.size(); ++i)
    best = std::max(best, score_against(n, c, keys[i], static_cast<std::int32_t>(i)));
  return best;
}

std::int32_t location_bonus(const std::filesystem::path& path) {
  const std::string p = path.string();
  // The Utilities tests must precede their parent folders, whose shorter prefixes would match as
  // well.
  if (p.starts_with("/Applications/Utilities/")) return 80;
  if (p.starts_with("/Applications/")) return 100;
  if (p.starts_with("/System/Applications/Utilities/")) return 80;
  if (p.starts_with("/System/Applications/")) return 90;
  if (p == "/System/Library/CoreServices/Finder.app") return 90;
  const bool in_target = p.find("/target/") != std::string::npos;
  if (p.find("/Applications/") != std::string::npos && !in_target) return 95;
  if (in_target) return -100;
  return 20;
}

bool is_excluded_bundle(const std::filesystem::path& path) {
  const std::string p = path.string();
  if (p.find("/Input Methods/") != std::string::npos) return true;
  if (p.find("/Caches/") != std::string::npos) return true;
  // For "/A/Foo.app/Contents/Bar.app" the parent holds ".app/", so helper bundles within an
  // application are excluded, while "/A/Foo.app" itself passes.
  return path.parent_path().string().find(".app/") != std::string::npos;
}

std::string escape_mdfind_term(std::string_view name) {
  std::string term;
  for (char c : name)
    if (c != '"' && c != '\'' && c != '*' && c != '?' && c != '\\') term += c;
  return term;
}

}  // namespace kestrival::input::macos
