// Keeps the recognition paths of a loaded configuration pointing at something that exists.
#include <array>
#include <system_error>
#include <vector>

#include "kestrival/asr/model_status.hpp"
#include "kestrival/core/config.hpp"

namespace kestrival::core::config {
namespace {

namespace stdfs = std::filesystem;

constexpr std::array<std::string_view, 2> kDevPythonSuffixes = {".venv-audio/bin/python",
                                                                ".venv-audio/Scripts/python.exe"};
constexpr std::string_view kDevModelSuffix = "firmware/mouse/models/sensevoice-int8";
constexpr std::string_view kEmbeddedModelSuffix = "embedded/firmware/models/sensevoice-int8";

// The parts that make a path what it is: repeated and trailing separators and "." after the
// start do not count, so "a/./b/" names the same folder as "a/b".
std::vector<stdfs::path> components(const stdfs::path& path) {
  std::vector<stdfs::path> out;
  for (const auto& part : path) {
    if (part.empty() || (part == "." && !out.empty())) continue;
    out.push_back(part);
  }
  return out;
}

bool ends_with_components(const stdfs::path& path, std::string_view suffix) {
  const auto whole = components(path);
  const auto tail = components(stdfs::path(suffix));
  return whole.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), whole.end() - tail.size());
}

bool regular_file_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec);
}

bool is_managed_model_dir(const stdfs::path& dir, const stdfs::path& default_dir) {
  return components(dir) == components(default_dir) || ends_with_components(dir, kDevModelSuffix) ||
         ends_with_components(dir, kEmbeddedModelSuffix);
}

// Development checkouts: beside the executable and its ancestors, then the working directory
// and its parent.
void append_dev_model_dirs(std::vector<stdfs::path>& out) {
  std::error_code ec;
  const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) {
    for (stdfs::path dir = exe.parent_path();; dir = dir.parent_path()) {
      out.push_back(dir / kDevModelSuffix);
      if (!dir.has_relative_path()) break;  // the root has been added
    }
  }
  const stdfs::path cwd = stdfs::current_path(ec);
  if (ec) return;
  out.push_back(cwd / kDevModelSuffix);
  if (cwd.has_relative_path()) out.push_back(cwd.parent_path() / kDevModelSuffix);
}

}  // namespace

void resolve_local_asr_paths(asr::AsrConfig& asr, const stdfs::path& default_model_dir,
                             bool search_dev_paths) {
  if (asr.worker_python && !regular_file_exists(*asr.worker_python)) {
    for (std::string_view suffix : kDevPythonSuffixes) {
      if (ends_with_components(*asr.worker_python, suffix)) {
        asr.worker_python.reset();
        break;
      }
    }
  }
  if (!is_managed_model_dir(asr.model_dir, default_model_dir)) return;
  if (asr::is_sensevoice_installed(asr.model_dir)) return;
  std::vector<stdfs::path> candidates = {default_model_dir};
  if (search_dev_paths) append_dev_model_dirs(candidates);
  for (const auto& candidate : candidates) {
    if (asr::is_sensevoice_installed(candidate)) {
      asr.model_dir = candidate;
      return;
    }
  }
  asr.model_dir = default_model_dir;
}

}  // namespace kestrival::core::config
