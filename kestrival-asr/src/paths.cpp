/*
 * Compares paths by their parts, trims trailing separators and makes displayable text, all from
 * the path's spelling without touching the disk.
 */
#include "paths.hpp"

#include <vector>

#include "kestrival/base/text.hpp"

namespace kestrival::asr {
namespace {

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path) {
    // A trailing separator yields an empty last part, which is dropped. A "." is kept only in
    // front, so "./a" and "a" stay different.
    if (part.empty() || (part == "." && !out.empty())) continue;
    out.push_back(part);
  }
  return out;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  return text::lossy_utf8(bytes);
}

std::string display_text(const std::filesystem::path& path) {
  return lossy_text(path.native());
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

std::filesystem::path without_trailing_separators(const std::filesystem::path& path) {
  std::string text = path.native();
  // The size test keeps the root: "//" shrinks to "/", never to an empty path.
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace kestrival::asr
