// The state folder's own texts: what the engine's start and its watchdog write to the log, the
// diagnostics and the HUD; each exists only here.
#pragma once

#include <string_view>

namespace kestrival::core::engine::texts {

inline constexpr std::string_view kEngineStarted = "Kestrival 客户端核心引擎已启动";
// The stored configuration could not be read: copied to the placeholder, the start runs on the
// defaults.
inline constexpr std::string_view kConfigSetAside =
    "配置文件无法解析，已另存为 {}，当前使用默认设置";

// The watchdog: a recording whose packets stopped before its END, an idle recognition worker.
inline constexpr std::string_view kStallError = "音频流超时，未收到 END 结束标记";
inline constexpr std::string_view kStallClosed = "1.5 秒无后续数据包";
inline constexpr std::string_view kStallSalvaged = "1.5 秒未收到 END 结束标记";
inline constexpr std::string_view kIdleWorkerUnloaded = "离线识别进程空闲超时，已自动释放内存";

}  // namespace kestrival::core::engine::texts
