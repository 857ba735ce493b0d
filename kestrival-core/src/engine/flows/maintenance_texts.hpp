// The texts of the maintenance flows (model installation, recordings); each exists only here.
#pragma once

#include <string_view>

namespace kestrival::core::engine::texts {

// Recordings.
inline constexpr std::string_view kRecordingPrefix = "kestrival-";
inline constexpr std::string_view kRecordingSuffix = ".wav";
inline constexpr std::string_view kPartialMark = ".partial.";
inline constexpr std::string_view kIllegalFileName = "非法文件名";

// Model installation.
inline constexpr std::string_view kModelInstallBusy = "离线模型正在下载中，请勿重复触发";
inline constexpr std::string_view kVerifyingWorker = "正在验证本地模型与推理环境…";
inline constexpr std::string_view kInstallingRuntime =
    "正在安装独立 Python、NumPy 与 SenseVoice 运行时…";
inline constexpr std::string_view kStartingWorker = "正在加载模型并等待推理进程就绪…";
inline constexpr std::string_view kOfflineReady = "离线推理环境已加载模型，可断网使用";

}  // namespace kestrival::core::engine::texts
