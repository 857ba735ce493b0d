// The firmware flows' own texts; each exists only here.
#pragma once

#include <string_view>

namespace kestrival::core::engine::firmware_texts {

// Check and probe.
inline constexpr std::string_view kUnknownProduct = "未知固件类型: {}";
inline constexpr std::string_view kReadingDevice = "正在读取设备固件版本…";
inline constexpr std::string_view kAskingService = "正在向更新服务查询…";
// The new version fills the first placeholder and the current one the second. Texts with
// placeholders go through fmt::runtime, so a wrong count is not caught at compile time but throws
// when the text is formatted.
inline constexpr std::string_view kNewVersion = "发现新版本 {}（当前 {}）";
inline constexpr std::string_view kUnknownVersion = "未知";
inline constexpr std::string_view kUpToDate = "当前固件已是最新版本";
inline constexpr std::string_view kProbeFailed = "读取鼠标固件版本失败：{}";
// Serves two cases: the connection lock was not obtained, and the probe's time limit ran out.
inline constexpr std::string_view kNoAnswerInTime = "设备未及时回应";

// Flashing from a file.
inline constexpr std::string_view kUploadBusy = "已有固件升级任务";
inline constexpr std::string_view kFileUnreadable = "读取固件文件失败：{}";
inline constexpr std::string_view kFlashVerified = "已核对设备、活动镜像哈希和固件自确认状态";

// The cloud update.
inline constexpr std::string_view kRunBusy = "已有固件更新任务正在进行";
// Shown only when a blocked answer brings no message of its own.
inline constexpr std::string_view kBlockedRelease = "当前固件版本过旧，无法直接升级，请联系售后";
inline constexpr std::string_view kNoTargetMouse = "尚未识别目标鼠标，请连接后重试";
inline constexpr std::string_view kNoArtifact = "该版本缺少固件文件";
inline constexpr std::string_view kDownloading = "正在下载固件…";
// Bytes written, then the total.
inline constexpr std::string_view kDownloaded = "已下载 {}/{} B";
inline constexpr std::string_view kVerified = "SHA-256 校验通过，准备刷写";
inline constexpr std::string_view kRecheckFailed = "刷写前无法复查固件发布状态：{}";
inline constexpr std::string_view kReleaseChanged = "发布状态已变化，请重新检查鼠标固件";
inline constexpr std::string_view kApplying = "正在刷写固件…";
inline constexpr std::string_view kNotConfirmed = "设备尚未确认运行目标固件，请重连鼠标并检查版本";
inline constexpr std::string_view kUpdateDone = "鼠标固件更新完成";
// The product, then the closing caption.
inline constexpr std::string_view kUpdateDoneLog = "{} 云端固件更新完成: {}";

// OTA report results.
inline constexpr std::string_view kResultSuccess = "success";
// These words are not captions: they go into the OTA report, and the failed flash also sends some
// as its final progress stage. finish_update compares with the success word to decide whether an
// error is attached.
inline constexpr std::string_view kResultFailed = "failed";
inline constexpr std::string_view kResultAborted = "aborted";
inline constexpr std::string_view kResultPending = "pending_confirmation";
inline constexpr std::string_view kResultRolledBack = "rolled_back";

}  // namespace kestrival::core::engine::firmware_texts
