// The engine's own texts for connection control, configuration changes and the command
// operations; each exists only here.
#pragma once

#include <string_view>

namespace kestrival::core::engine::texts {

// Connection control.
inline constexpr std::string_view kConnecting = "正在连接 Kestrival Mouse…";
// Logged as a warning by connect_locked, which then returns without starting a session.
inline constexpr std::string_view kConnectRefusedDuringOta =
    "BLE OTA 升级进行中，已暂停自动连接音频通道";
inline constexpr std::string_view kDisconnected = "已断开无线音频接收";
// This reason and the next go to abort_recorder when a recording is cut short: this one when the
// session reports a lost link, the next when disconnect_locked ends it.
inline constexpr std::string_view kLinkLostReason = "无线连接断开";
inline constexpr std::string_view kUserDisconnectReason = "用户主动断开";

// Configuration changes.
inline constexpr std::string_view kConfigSaved = "客户端配置已保存";

// Probes.
inline constexpr std::string_view kProbeTaskFailedHint = "检测任务异常";

// Touch-pad gain.
inline constexpr std::string_view kGainOutOfRange = "指针倍率须在 0.5× 至 4× 之间";
inline constexpr std::string_view kConnectMouseFirst = "请先连接鼠标";
inline constexpr std::string_view kUpdateFirmwareFirst = "请先更新鼠标固件";
inline constexpr std::string_view kMouseDisconnected = "鼠标已断开";
inline constexpr std::string_view kTouchpadRequestTimedOut = "鼠标设置请求超时";

// Input method.
inline constexpr std::string_view kImeStatusUpdated = "原生系统输入法状态已更新: {}";

// Voice macros.
inline constexpr std::string_view kMacroNotFound = "未找到语音宏: {}";
inline constexpr std::string_view kMacroWithoutSteps = "语音宏「{}」未配置任何动作步骤";
inline constexpr std::string_view kMacroRunManually = "手动触发语音宏 [{}]";
inline constexpr std::string_view kMacroExecuted = "已执行语音宏「{}」";
inline constexpr std::string_view kMacrosSwitchedOff = "语音宏总开关当前已关闭";
// The placeholders from here to kMacroTestRun are filled by position through fmt::runtime, so a
// placeholder without an argument throws at run time instead of failing the build.
inline constexpr std::string_view kNoMacroMatched = "未匹配到语音宏指令：「{}」";
inline constexpr std::string_view kMacroMatched = "匹配成功：「{}」（触发词：{}）";
inline constexpr std::string_view kMacroMatchedAndRun = "已匹配并执行「{}」（触发词：{}）";
// The macro's name comes first, then the trimmed utterance.
inline constexpr std::string_view kMacroTestRun = "模拟语音宏已执行 [{}] ← 「{}」";

// The log.
inline constexpr std::string_view kLogsCleared = "运行日志已清空";

}  // namespace kestrival::core::engine::texts
