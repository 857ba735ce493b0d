// What the update endpoint answers, and the version and date rules the check applies to it.
//
// The endpoint answers 204 when there is no update for this client, or 200 with a JSON object:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2025-03-02T08:05:00Z",
//    "url": "https://.../kestrival-client", "signature": "<the minisign signature file's text>"}
// `notes` and `pub_date` may be absent or null; other keys are skipped.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::shell::updater {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and build metadata
// after "+", which takes no part in ordering. A leading "v" is accepted and dropped.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::string text;  // as given, without the leading "v"

  [[nodiscard]] static std::optional<Version> parse(std::string_view text);
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// An RFC 3339 date as the front-end shows it: "2025-03-02 8:05:00.0 +00:00:00" (the date and
// time as written, the hour without a leading zero, the fraction without trailing zeros but at
// least one digit, the offset with seconds). None when it is not a valid date.
[[nodiscard]] std::optional<std::string> render_date(std::string_view rfc3339);

struct Manifest {
  std::string version;              // normalised: Version::text
  std::string notes;                // empty when the service sends none; 4 KiB at most
  std::optional<std::string> date;  // rendered by render_date
  std::string url;
  std::string signature;
};

// Reads a 200 answer's body; the error is the mechanism's reason.
[[nodiscard]] Result<Manifest, std::string> parse_manifest(std::string_view body);

}  // namespace kestrival::shell::updater
