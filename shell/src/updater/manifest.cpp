/*
 * Checks the update endpoint's JSON answer and turns it into a Manifest, stopping at the first
 * field that fails. The version goes through Version::parse, which cuts the text at "+", "-" and
 * "." and checks each piece, and the date through render_date. Ordering of versions relies on what
 * parsing has checked, so a Version should come from parse before it is compared.
 */
#include "manifest.hpp"

#include <fmt/format.h>

#include <charconv>

#include "kestrival/base/json.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/core/engine/state/records.hpp"
#include "texts.hpp"

namespace kestrival::shell::updater {
namespace {

bool all_digits(std::string_view s) {
  // Empty text is refused here, so number never gets to from_chars with nothing to read.
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric identifier: digits without a leading zero.
std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes, "01" does not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone do not make it fit: 18446744073709551616 is one past the 64-bit range and gives
  // none.
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and empty text gives one empty part. Callers
// rely on this to refuse stray separators.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const auto end = s.find(separator, at);
    // For the last part end is npos, and the huge length is cut by substr to what is left.
    parts.push_back(s.substr(at, end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

bool valid_identifier(std::string_view id) {
  if (id.empty()) return false;
  const bool plain =
      id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
      std::string_view::npos;
  // A numeric identifier must also fit 64 bits without a leading zero, which compare_identifiers
  // depends on.
  return plain && (!all_digits(id) || number(id));
}

// Both identifiers must have passed valid_identifier, as the numbers are dereferenced without a
// check.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  // By value, not by text, so 2 comes before 10.
  if (a_num && b_num) return *number(a) <=> *number(b);
  // A number comes before a word: "9" is less than "alpha".
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  // Character order, in which capitals precede small letters: "Beta" is less than "alpha".
  return a.compare(b) <=> 0;
}

// Null both for an absent member and for one that is not text, so callers report the two alike.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v ? v->get_string() : nullptr;
}

// An optional text member: absent or null gives none; anything but text is an error.
Result<std::optional<std::string>, std::string> optional_text(const json::Value& object,
                                                              std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(texts::manifest_field(key));
  return std::optional<std::string>(*v->get_string());
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  v.text = std::string(text);
  // The build metadata is cut off before the search for "-", or the dash in "1.0.0+a-b" would
  // start a pre-release.
  std::string_view core = text.substr(0, text.find('+'));
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      // Looser than valid_identifier: build metadata is never compared as numbers, so "001" is
      // fine here.
      if (id.empty() || id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO"
                                             "PQRSTUVWXYZ-") != std::string_view::npos) {
        return std::nullopt;
      }
    }
  }
  // Only the first dash separates; "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      if (!valid_identifier(id)) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  const auto major = number(numbers[0]), minor = number(numbers[1]), patch = number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// The text field takes no part, so "1.0.0+a" and "1.0.0+b" are equal.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // A pre-release comes before its release.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is greater: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::optional<std::string> render_date(std::string_view text) {
  if (!time::is_rfc3339(text)) return std::nullopt;
  // is_rfc3339 has checked the layout: YYYY-MM-DD?HH:MM:SS[.f{1,9}](Z|z|±HH:MM).
  const std::string_view date = text.substr(0, 10);
  // As a number the hour loses its leading zero, "08" becoming 8.
  const int hour = (text[11] - '0') * 10 + (text[12] - '0');
  const std::string_view minute_second = text.substr(13, 6);  // ":MM:SS"
  std::size_t at = 19;
  std::string_view fraction;
  if (text[at] == '.') {
    const auto end = text.find_first_not_of("0123456789", at + 1);
    fraction = text.substr(at + 1, end - at - 1);
    at = end;
  }
  // "120" becomes "12" and "000" becomes "0", since the last digit is kept.
  while (fraction.size() > 1 && fraction.back() == '0')
    fraction.remove_suffix(1);
  if (fraction.empty() || fraction == "0") fraction = "0";
  // Stands for "Z" and "z", which skip the branch below.
  std::string offset = "+00:00:00";
  if (text[at] == '+' || text[at] == '-') {
    const std::string_view hh_mm = text.substr(at + 1, 5);
    // "-00:00" is shown with a plus; "+05:30" becomes "+05:30:00".
    offset = fmt::format("{}{}:00", hh_mm == "00:00" ? '+' : text[at], hh_mm);
  }
  return fmt::format("{} {}{}.{} {}", date, hour, minute_second, fraction, offset);
}

Result<Manifest, std::string> parse_manifest(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(texts::manifest_unreadable(parsed.error().display()));
  const json::Value& object = *parsed;
  if (!object.is_object()) return fail(texts::manifest_unreadable("not a JSON object"));

  Manifest manifest;
  const std::string* version = text_member(object, "version");
  if (!version) return fail(texts::manifest_field("version"));
  const auto parsed_version = Version::parse(*version);
  if (!parsed_version) return fail(texts::bad_version(core::engine::bounded_note(*version)));
  // The parsed text, so "v0.2.0" is stored as "0.2.0".
  manifest.version = parsed_version->text;

  auto notes = optional_text(object, "notes");
  if (!notes) return fail(std::move(notes.error()));
  // Shown to the user as they came: bounded as a log entry is, like the texts quoted in errors.
  manifest.notes = core::engine::bounded_note(notes->value_or(""));
  auto date = optional_text(object, "pub_date");
  if (!date) return fail(std::move(date.error()));
  if (*date) {
    manifest.date = render_date(**date);
    if (!manifest.date) return fail(texts::bad_date(core::engine::bounded_note(**date)));
  }
  // Both are required, and empty text counts as missing.
  for (auto [key, out] : {std::pair{"url", &manifest.url}, {"signature", &manifest.signature}}) {
    const std::string* value = text_member(object, key);
    if (!value || value->empty()) return fail(texts::manifest_field(key));
    *out = *value;
  }
  return manifest;
}

}  // namespace kestrival::shell::updater
