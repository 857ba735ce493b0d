// The packet path's own texts: what a recording's start, its frames and its end write to the
// log, the diagnostics and the HUD; each exists only here.
#pragma once

#include <string_view>

namespace kestrival::core::engine::texts {

// A recording's start: the HUD's note by mode, the log line by trigger, and why it failed.
inline constexpr std::string_view kWechatNote = "微信输入法听写 · 对着鼠标说话";
inline constexpr std::string_view kMacroNote = "语音宏 #{} · 说出指令后松开 SW2";
inline constexpr std::string_view kVoiceNote = "会话 #{} · 松开 SW1 完成上屏";
inline constexpr std::string_view kMacroStarted = "开始语音宏指令 (SW2) · 会话 #{}";
inline constexpr std::string_view kRecordingStarted = "开始录音 (SW1) · 会话 #{}";
inline constexpr std::string_view kInterruptedByNewRecording = "新录音打断前一次未结束会话";
inline constexpr std::string_view kDecoderSetupFailed = "LC3 解码器初始化失败: {}";
inline constexpr std::string_view kWavCreateFailed = "创建 WAV 失败: {}";

// A frame.
inline constexpr std::string_view kFramesConcealed = "无线丢包 {} 帧，已通过 LC3 PLC 平滑补偿";

// A recording saved under its final name.
inline constexpr std::string_view kSaveFailedError = "保存最终 WAV 文件失败";
inline constexpr std::string_view kSaveFailedNote = "保存录音文件失败";
inline constexpr std::string_view kRenameFailedLog = "重命名 .partial.wav 至最终 WAV 失败";
// The first {} of both is the label: kRecordingLabel for a dictation, the macro's own for SW2.
inline constexpr std::string_view kSalvaged = "{}流末尾异常（{}），已挽回 {:.2f}秒有效语音继续识别";
inline constexpr std::string_view kSaved = "{}保存完成 · {:.2f} 秒（{} 帧）";
inline constexpr std::string_view kRecordingLabel = "录音";
inline constexpr std::string_view kSalvagedMacroLabel = "语音宏";
inline constexpr std::string_view kSavedMacroLabel = "语音宏音频";
inline constexpr std::string_view kMatchingMacroNote = "正在匹配语音宏…";
inline constexpr std::string_view kSendingToWechatNote = "正在向微信输入法送出末尾音频…";
inline constexpr std::string_view kFinishingNote = "正在定稿上屏…";

// A recording kept under its ".partial.wav" name.
inline constexpr std::string_view kWavWriteFailed = "写入 WAV 失败: {}";
inline constexpr std::string_view kKeptPartialWithReason =
    "录音未完整结束（{}），已保留为 .partial.wav";
inline constexpr std::string_view kKeptPartial = "录音中断，已保留为 .partial.wav";

}  // namespace kestrival::core::engine::texts
