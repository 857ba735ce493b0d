// The private recognition runtime: where it lives, whether a finished install is there, and the
// installer that puts a Python 3.11 with the speech packages there through a pinned `uv`.
//
// Install layout inside the runtime folder: "install.lock" (the lock file, never removed),
// "python" (the interpreters uv manages), "env" (the virtual environment; env/bin/python),
// "installed" (the marker, holding the uv version, written last) and, during an install only, a
// working folder ".tmpXXXXXX" with the extracted uv and its cache.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/asr/error.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"

namespace kestrival::asr::runtime {

// The per-user data directory joined with "asr-runtime-v1". Creates nothing. Without a home
// directory: AsrError::Message "无法定位应用数据目录".
[[nodiscard]] Result<std::filesystem::path, AsrError> runtime_dir();

// dir / "env/bin/python".
std::filesystem::path python_in(const std::filesystem::path& dir);

// The runtime's interpreter when both the marker "installed" and the interpreter are regular
// files (links followed; marker first, its content unread); none otherwise.
std::optional<std::filesystem::path> installed_python();

inline constexpr std::string_view kUvVersion = "0.9.18";
inline constexpr std::string_view kPythonVersion = "3.11";
inline constexpr std::string_view kPackages[] = {"sherpa-onnx==1.13.8", "numpy==2.3.3"};

// The uv wheel for the system this program is built for.
struct PinnedWheel {
  std::string_view platform_tag;  // "macosx_10_12_x86_64" on x86_64 macOS
  std::string_view sha256;        // 64 lower-case hex digits (the build setting
                                  // KESTRIVAL_UV_WHEEL_SHA256); empty when the build has none
};

// Where the installer fetches from, and the digest to check the wheel against.
struct RuntimeSources {
  std::string package_files = "https://files.pythonhosted.org";  // the wheel's host
  std::string package_index = "https://pypi.org/simple";         // handed to uv
  // Replaces the built-in digest (without either an install fails before anything is created,
  // so no download is ever run unchecked).
  std::optional<std::string> wheel_sha256;
  std::chrono::seconds download_timeout{900};
};

// The pinned wheel, or an AsrError for a system without one or without a digest to check it.
[[nodiscard]] Result<PinnedWheel, AsrError> wheel(const RuntimeSources& sources);

// runtime_dir(), then install_at() on it.
[[nodiscard]] Result<std::filesystem::path, AsrError> install_managed_runtime(
    const sync::Context& ctx, const RuntimeSources& sources = {});

// The whole install into `dir`; returns python_in(dir). Serialised across processes and open
// files by an exclusive lock on dir/install.lock that fails at once when held. The uv steps run
// without a time limit; a stopped Context kills them. On failure the working folder is removed
// and what the steps made stays (the next install reuses an existing interpreter).
[[nodiscard]] Result<std::filesystem::path, AsrError> install_at(
    const sync::Context& ctx, const std::filesystem::path& dir, const RuntimeSources& sources = {});

// uv with "--no-config" and, added to the inherited environment, UV_PYTHON_INSTALL_DIR =
// dir/python and UV_CACHE_DIR = scratch/cache.
process::Command uv_command(const std::filesystem::path& uv, const std::filesystem::path& dir,
                            const std::filesystem::path& scratch);

// Runs one step to its end (standard input closed, output collected, no time limit): Io when
// it cannot be started or waited for, Message "{step}失败：{standard error, trimmed}" when it
// does not exit with status 0.
[[nodiscard]] Result<void, AsrError> run(const sync::Context& ctx, const process::Command& command,
                                         std::string_view step);

}  // namespace kestrival::asr::runtime
