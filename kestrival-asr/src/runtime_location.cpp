// Where the private runtime lives; the installer itself is elsewhere in this module.
#include <system_error>

#include "kestrival/asr/runtime.hpp"
#include "kestrival/base/fs.hpp"

namespace kestrival::asr::runtime {
namespace {

bool regular_file_exists(const std::filesystem::path& path) {
  // The error-code overload reports a failed lookup as false instead of throwing, and links are
  // followed, so a symlinked interpreter counts.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

Result<std::filesystem::path, AsrError> runtime_dir() {
  auto data = fs::data_dir();
  if (!data) return fail(AsrError::message("无法定位应用数据目录"));
  return *data / "asr-runtime-v1";
}

std::filesystem::path python_in(const std::filesystem::path& dir) {
  return dir / "env/bin/python";
}

std::optional<std::filesystem::path> installed_python() {
  auto dir = runtime_dir();
  if (!dir) return std::nullopt;
  // Both files must exist: an interpreter without the `installed` marker gives nullopt, as does a
  // marker whose interpreter is gone. Neither is run here.
  if (!regular_file_exists(*dir / "installed")) return std::nullopt;
  auto python = python_in(*dir);
  if (!regular_file_exists(python)) return std::nullopt;
  return python;
}

}  // namespace kestrival::asr::runtime
