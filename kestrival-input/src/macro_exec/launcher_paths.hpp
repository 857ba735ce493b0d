// Path helpers of the launcher.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/input/app_launcher.hpp"

namespace kestrival::input::macos {

// `path` made absolute against the configured working folder (the system's path).
[[nodiscard]] std::filesystem::path absolute_path(const LauncherConfig& config,
                                                  const std::filesystem::path& path);
// Where the system's `path` is read on this machine.
[[nodiscard]] std::filesystem::path host_path(const LauncherConfig& config,
                                              const std::filesystem::path& path);

// The extension of the last component (trailing separators ignored; none for a name that only
// starts with a dot), and its stem when that is valid UTF-8.
[[nodiscard]] std::string path_extension(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::string> path_stem(const std::filesystem::path& path);

// Output lines (lossy): split at line feeds, a carriage return before one dropped, each trimmed;
// blank lines skipped.
[[nodiscard]] std::vector<std::string> output_lines(std::string_view output);

}  // namespace kestrival::input::macos
