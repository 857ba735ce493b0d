/*
 * Looks on disk for the local model and for a Python interpreter to run its worker, and reports
 * both as a ModelStatus. inspect_model_status combines the two searches. The model is not loaded
 * here, so the status leaves runtime_available false and carries a hint about the next step
 * instead.
 */
#include "kestrival/asr/model_status.hpp"

#include <array>
#include <system_error>

#include "kestrival/asr/runtime.hpp"
#include "paths.hpp"

namespace kestrival::asr {
namespace {

namespace stdfs = std::filesystem;

// The error_code form does not throw: a path that is missing or cannot be examined counts as
// absent. Links are followed, so a linked interpreter is accepted.
bool regular_file_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec);
}

// Interpreters of a development checkout, tried after the configured and the installed one.
std::optional<stdfs::path> find_dev_python() {
  static constexpr std::array<std::string_view, 3> kRelative = {
      "../firmware/mouse/.venv-audio/bin/python", "firmware/mouse/.venv-audio/bin/python",
      "../firmware/mouse/.venv-audio/Scripts/python.exe"};
  // These candidates are relative to the process's current folder; the search upward from the
  // executable comes after them.
  for (std::string_view candidate : kRelative) {
    if (regular_file_exists(candidate)) return stdfs::path(candidate);
  }
  std::error_code ec;
  // This link is provided by Linux; where it cannot be read, the search ends without a result.
  const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  // Starts at the executable's own path and goes up: for /a/b/app it tries under /a/b/app, /a/b,
  // /a and /. The first round finds nothing, as a file has no children.
  for (stdfs::path dir = exe;; dir = dir.parent_path()) {
    for (const char* tail : {"firmware/mouse/.venv-audio/bin/python",
                             "firmware/mouse/.venv-audio/Scripts/python.exe"}) {
      if (auto candidate = dir / tail; regular_file_exists(candidate)) return candidate;
    }
    // The parent of "/" is "/" again, so without this test the loop would never end.
    if (!dir.has_relative_path()) return std::nullopt;  // the root has been tried
  }
}

}  // namespace

// Both files are required. The installer applies the same test to the freshly unpacked folder and
// to the final one.
bool is_sensevoice_installed(const stdfs::path& model_dir) {
  return regular_file_exists(model_dir / "model.int8.onnx") &&
         regular_file_exists(model_dir / "tokens.txt");
}

std::optional<stdfs::path> detect_worker_python(const std::optional<stdfs::path>& configured,
                                                bool search_dev_paths) {
  // A configured interpreter that no longer exists is not an error; the search falls through to
  // the installed one.
  if (configured && regular_file_exists(*configured)) return configured;
  if (auto installed = runtime::installed_python()) return installed;
  if (search_dev_paths) return find_dev_python();
  return std::nullopt;
}

void write_json(json::Writer& w, const ModelStatus& status) {
  w.begin_object()
      .field("installed", status.installed)
      .field("model_dir", status.model_dir)
      .field("runtime_available", status.runtime_available)
      .field("runtime_hint", status.runtime_hint)
      .end_object();
}

ModelStatus inspect_model_status(const AsrConfig& config) {
  const bool has_python = detect_worker_python(config.worker_python).has_value();
  return ModelStatus{
      .installed = is_sensevoice_installed(config.model_dir),
      .model_dir = display_text(config.model_dir),
      .runtime_available = false,
      .runtime_hint = has_python ? "等待本地模型加载验证" : "请安装离线语音环境",
  };
}

}  // namespace kestrival::asr
