/*
 * Finds the MIME type of an asset key by comparing its extension, ignoring ASCII case, with a
 * fixed table, and falls back to a generic binary type.
 */
#include <algorithm>
#include <utility>

#include "kestrival/shell/assets.hpp"

namespace kestrival::shell::assets {
namespace {

// Extensions as the front-end's build writes them; scripts must be answered as JavaScript for
// module loading to accept them.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"}, {"txt", "text/plain"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},       {"avif", "image/avif"},
    {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},          {"otf", "font/otf"},
    {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
    {"mp4", "video/mp4"},         {"webm", "video/webm"},
};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Shifts only A to Z, so the result does not depend on the locale; "PNG" matches "png" and
    // other bytes must be equal.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string_view mime_type(std::string_view key) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole key is the
  // name.
  const std::string_view name = key.substr(key.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  // Looking only in the last path part keeps a dot in a folder, as in "v1.2/readme", from
  // counting. A leading dot starts no extension either, so ".html" gets the fallback.
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [known, type] : kTypes) {
      if (equal_ignoring_ascii_case(extension, known)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace kestrival::shell::assets
