// Where the private recognition runtime lives, and whether a finished install is there.
#pragma once

#include <filesystem>
#include <optional>

#include "kestrival/asr/error.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::asr::runtime {

// The per-user data directory joined with "asr-runtime-v1". Creates nothing. Without a home
// directory: AsrError::Message "无法定位应用数据目录".
[[nodiscard]] Result<std::filesystem::path, AsrError> runtime_dir();

// dir / "env/bin/python".
std::filesystem::path python_in(const std::filesystem::path& dir);

// The runtime's interpreter when both the marker "installed" and the interpreter are regular
// files (links followed; marker first, its content unread); none otherwise.
std::optional<std::filesystem::path> installed_python();

}  // namespace kestrival::asr::runtime
