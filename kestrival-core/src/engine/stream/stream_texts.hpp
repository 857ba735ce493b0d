// The stream worker's own texts: what a dictation's and a voice macro's end and a recording
// transcribed again write to the log, the diagnostics and the HUD; each exists only here.
#pragma once

#include <string_view>

namespace kestrival::core::engine::texts {

// Delivery of a dictated text.
inline constexpr std::string_view kAccessibilityWord = "辅助功能";  // in every permission failure
inline constexpr std::string_view kMacroJobFailed = "执行任务异常: {}";
inline constexpr std::string_view kCommittedByInputMethod = "已通过原生输入法上屏";
inline constexpr std::string_view kDeliveryJobFailed = "上屏任务异常: {}";
inline constexpr std::string_view kAutoDeliveryFailed = "自动上屏失败: {}";

// A dictation's (SW1) outcome.
inline constexpr std::string_view kNotDeliveredDirectly = "语音转写完成但未直接上屏: {}";
inline constexpr std::string_view kFinalText = "流式定稿 ({} ms): {}";
inline constexpr std::string_view kDeliveredNote = "已输入到当前应用";
inline constexpr std::string_view kSilenceSkipped = "录音为静音，已跳过输入";
inline constexpr std::string_view kNoSpeechNote = "未检测到有效语音";
inline constexpr std::string_view kRecognitionFailed = "转写失败";
inline constexpr std::string_view kRecognitionFailedLog = "转写失败: {}";

// A voice macro's (SW2) outcome.
inline constexpr std::string_view kMacroSilenceIgnored = "SW2 语音宏录音为静音，已忽略";
inline constexpr std::string_view kNoCommandNote = "未检测到语音指令";
inline constexpr std::string_view kMacroRecognitionFailed = "SW2 语音宏转写失败: {}";
inline constexpr std::string_view kMacrosOffIgnored = "语音宏已停用，已忽略 SW2 指令「{}」";
inline constexpr std::string_view kMacrosOffNote = "语音宏已停用";
inline constexpr std::string_view kNoVoiceMacroMatched = "未匹配到语音宏指令: 「{}」";
inline constexpr std::string_view kNoVoiceMacroMatchedNote = "未匹配宏: {}";
inline constexpr std::string_view kMacroFailed = "语音宏执行失败 [{}]: {}";
inline constexpr std::string_view kMacroFailedNote = "执行失败: {}";
inline constexpr std::string_view kMacroRan = "语音宏已执行 [{}] ← 「{}」({} ms)";
inline constexpr std::string_view kMacroRanNote = "已执行 · {}";

// A recording transcribed again from its file.
inline constexpr std::string_view kRetranscribed = "转写完成 ({} ms): {}";

// A WeChat dictation's outcome.
inline constexpr std::string_view kSentToWechat = "音频已送至微信输入法";

}  // namespace kestrival::core::engine::texts
