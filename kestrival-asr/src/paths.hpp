// Paths as this component compares and shows them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrival::asr {

// Lossy text for people and for JSON: ill-formed bytes become U+FFFD.
std::string lossy_text(std::string_view bytes);
std::string display_text(const std::filesystem::path& path);

// Equal component by component: repeated and trailing separators and "." after the start do not
// count, so "a/./b/" names the same place as "a/b".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` without trailing separators ("m/" gives "m"; "/" stays "/"), so that its parent is the
// folder that holds it.
std::filesystem::path without_trailing_separators(const std::filesystem::path& path);

}  // namespace kestrival::asr
