/*
 * Works out the launcher's paths as text, without touching the disk, and splits tool output into
 * lines. Paths are made absolute first and then mapped below the configured root.
 */
#include "launcher_paths.hpp"

#include "kestrival/base/text.hpp"

namespace kestrival::input::macos {
namespace {

std::filesystem::path last_component(const std::filesystem::path& path) {
  std::string text = path.string();
  // "/Applications/X.app/" would otherwise have an empty file name; a lone "/" is kept.
  while (text.size() > 1 && text.ends_with('/'))
    text.pop_back();
  return std::filesystem::path(text).filename();
}

}  // namespace

std::filesystem::path absolute_path(const LauncherConfig& config,
                                    const std::filesystem::path& path) {
  return path.is_absolute() ? path : config.working_dir / path;
}

std::filesystem::path host_path(const LauncherConfig& config, const std::filesystem::path& path) {
  // The leading slash must go, since joining an absolute path would discard the root: "/tmp/m"
  // with "/opt/X.app" gives "/tmp/m/opt/X.app".
  return config.file_system_root / absolute_path(config, path).relative_path();
}

std::string path_extension(const std::filesystem::path& path) {
  const std::string ext = last_component(path).extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

std::optional<std::string> path_stem(const std::filesystem::path& path) {
  std::string stem = last_component(path).stem().string();
  if (stem.empty() || !text::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::vector<std::string> output_lines(std::string_view bytes) {
  // `output` and `line` are views into this string, so it must outlive the loop.
  const std::string decoded = text::lossy_utf8(bytes);
  std::string_view output = decoded;
  std::vector<std::string> lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The last line may lack a line feed; npos + 1 would wrap to 0 and repeat it forever.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace kestrival::input::macos
