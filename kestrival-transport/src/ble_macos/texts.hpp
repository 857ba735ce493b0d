// The texts of the BLE session and the firmware upload; each exists only here. The front-end
// and the engine's log show them as they stand.
#pragma once

#include <string_view>

namespace kestrival::transport::ble_macos::texts {

// The adapter's state.
inline constexpr std::string_view kBleUnsupported = "当前设备不支持低功耗蓝牙 (BLE)";
inline constexpr std::string_view kPermissionRefused =
    "未获得 macOS 蓝牙权限，请在「系统设置 → 隐私与安全性 → 蓝牙」中允许 Kestrival 访问蓝牙";
inline constexpr std::string_view kBluetoothOff = "macOS 蓝牙未开启，请先打开系统蓝牙";

// The CoreBluetooth worker thread.
inline constexpr std::string_view kWorkerThreadFailed = "启动 CoreBluetooth 线程失败: {}";
inline constexpr std::string_view kWorkerGone = "CoreBluetooth 工作线程已退出";
inline constexpr std::string_view kReadyInterrupted = "CoreBluetooth 初始化中断";
// The discovery reply's sender went away without an answer while the worker was waiting for it.
inline constexpr std::string_view kOperationInterrupted = "CoreBluetooth 操作中断";
// The delegate's event channel closed during that same wait. In the worker's main loop a closed
// channel ends the thread without any text.
inline constexpr std::string_view kEventStreamClosed = "CoreBluetooth 事件流关闭";

// A client request whose answer never came.
inline constexpr std::string_view kFindInterrupted = "蓝牙设备搜索被中断";
inline constexpr std::string_view kConnectInterrupted = "BLE 连接等待被中断";
inline constexpr std::string_view kServiceDiscoveryInterrupted = "GATT 服务发现被中断";
inline constexpr std::string_view kReadInterrupted = "读取特征值被中断";
inline constexpr std::string_view kWriteInterrupted = "写入特征值被中断";
inline constexpr std::string_view kSubscribeInterrupted = "订阅通知被中断";

// The worker's answers to the client's requests.
inline constexpr std::string_view kNotFound =
    "未发现 Kestrival Mouse（请确认已开机并在系统蓝牙配对）";
// Answers a read, write or subscription requested while the worker holds no peripheral; service
// discovery uses kNoPeripheral for the same state.
inline constexpr std::string_view kNotConnected = "BLE 未连接";
inline constexpr std::string_view kNoPeripheral = "未连接外设";
// The placeholder takes the characteristic's UUID in hyphenated form.
inline constexpr std::string_view kNoSuchCharacteristic = "未找到特征值 {}";
// Covers only the worker's search for services. The characteristics that follow are limited by the
// caller's wait, which reports kDiscoverTimeout or kSmpDiscoverTimeout.
inline constexpr std::string_view kServiceDiscoveryTimeout = "GATT 服务发现超时";
inline constexpr std::string_view kConnectFailed = "BLE 连接失败: {}";
inline constexpr std::string_view kUnknownConnectError = "未知连接错误";
inline constexpr std::string_view kLinkLostWith = "BLE 连接已断开: {}";
inline constexpr std::string_view kServiceDiscoveryFailed = "GATT 服务发现失败: {}";
inline constexpr std::string_view kCharacteristicDiscoveryFailed = "GATT 特征值发现失败 ({}): {}";
inline constexpr std::string_view kReadFailed = "读取特征值失败（请确认已在系统蓝牙配对加密）: {}";
inline constexpr std::string_view kWriteFailed = "写入特征值失败: {}";
inline constexpr std::string_view kSubscribeFailed = "订阅特征值通知失败: {}";

// The session's set-up, in the order of its steps.
inline constexpr std::string_view kTouchpadThreadFailed = "启动触控板服务线程失败: {}";
inline constexpr std::string_view kConnectTimeout = "BLE 连接超时";
inline constexpr std::string_view kDiscoverTimeout = "发现 GATT 服务/特征超时";
// The identifier is part of the literal, not formatted from AUDIO_INFO_UUID, so a change to that
// constant must be repeated here. The same holds for the next text and AUDIO_STREAM_UUID.
inline constexpr std::string_view kNoAudioInfo = "未找到音频格式特征值 7a6f0003";
inline constexpr std::string_view kNoAudioStream = "未找到音频流特征值 7a6f0002";
inline constexpr std::string_view kFormatReadTimeout = "读取音频格式超时（请确认已在系统蓝牙配对）";
// The bracket is left open on purpose: format_mismatch_text appends the bytes in hex and closes
// it, so the bytes 1 and 10 end the text as "[01, 0a]".
inline constexpr std::string_view kFormatMismatch = "设备音频格式不匹配: [";
inline constexpr std::string_view kAudioSubscribeTimeout = "订阅音频通知超时";
// Logged right after the Connected event and before the notification stream is taken, so a set-up
// error can still follow it.
inline constexpr std::string_view kReady =
    "BLE 音频通道已就绪（已绑定加密），按住 SW1 开始语音输入";
inline constexpr std::string_view kNoNotificationStream = "建立通知流失败";

// The running session.
inline constexpr std::string_view kNotificationStreamClosed = "BLE 通知流已关闭";
// Used when the periodic link check answers no or gets no answer. A disconnection that arrives on
// the stream brings its own text instead.
inline constexpr std::string_view kLinkLost = "BLE 连接已断开";

// The firmware upload's progress, in the order of its stages.
inline constexpr std::string_view kUploadConnecting = "正在连接 Kestrival Mouse BLE SMP 服务…";
// Both numbers must be byte counts, because the unit is fixed in the text.
inline constexpr std::string_view kUploading = "上传固件至 B 槽: {}/{} B";
inline constexpr std::string_view kMarkingTest =
    "标记新镜像为 Test 试运行模式（严禁直接永久确认）…";
inline constexpr std::string_view kRebooting =
    "正在重启鼠标并由 MCUboot 校验 Ed25519 签名与交换镜像…";
// Only the first number is filled in. The total of 33 seconds is part of the literal and does not
// follow a change of any timing.
inline constexpr std::string_view kAwaitingConfirm =
    "等待新固件启动健康检查并自动确认 ({}/33 秒)…如异常将自动回退旧版";
inline constexpr std::string_view kAwaitingReconnect = "等待设备重新上线";
inline constexpr std::string_view kConfirmed = "目标固件已启动并由设备确认";

// The firmware upload's SMP link.
inline constexpr std::string_view kSmpConnectTimeout = "连接设备超时";
inline constexpr std::string_view kSmpDiscoverTimeout = "发现 SMP 服务超时";
inline constexpr std::string_view kSmpSubscribeTimeout = "订阅 SMP 响应超时";
inline constexpr std::string_view kSmpNoNotificationStream = "建立 SMP 通知流失败";
// Serves both halves of an exchange: the write of the request that was not answered in time, and
// the silence after it.
inline constexpr std::string_view kSmpAnswerTimeout = "等待 SMP 响应超时";
// The stream failed for a reason other than a time-out.
inline constexpr std::string_view kSmpStreamBroken = "SMP 通知流中断";
// Notifications did arrive, but by the end of smp_request none had completed a frame with the
// awaited number.
inline constexpr std::string_view kSmpAnswerUnmatched = "SMP 响应不完整或序号不匹配";
inline constexpr std::string_view kSlotListUnreadable = "解析镜像槽列表失败: {}";
inline constexpr std::string_view kSlotStateRefused = "读取镜像槽状态失败 (rc={})";

// The firmware upload's failures.
inline constexpr std::string_view kImageTooSmall = "固件镜像文件无效或过小";
inline constexpr std::string_view kUploadTimeLimit = "固件升级超过总时限（{} 秒），已中止";
inline constexpr std::string_view kUploadRspUnreadable = "解析 SMP Upload 响应失败: {}";
inline constexpr std::string_view kChunkRefused = "设备拒绝固件分片 (rc={})";
inline constexpr std::string_view kOffsetStalled = "固件上传偏移停滞于 {} B（重试超过上限）";
// The arguments go in the order of the sentence: first the number of attempts, then the confirmed
// offset in bytes.
inline constexpr std::string_view kOffsetRegressing =
    "固件上传偏移反复回退，{} 次未超过已确认的 {} B";
inline constexpr std::string_view kNoSlotHash = "上传完成后未在 B 槽检测到有效 MCUboot 镜像哈希";
inline constexpr std::string_view kSlotHashMismatch = "B 槽镜像哈希与选定文件不符";
inline constexpr std::string_view kTestRspUnreadable = "解析 Image Test 响应失败: {}";
inline constexpr std::string_view kTestRefused = "设备拒绝标记 Test 试运行 (rc={})";
inline constexpr std::string_view kNotPending =
    "设备未将 B 槽置为 pending 状态，已中止重启以避免空升级";
inline constexpr std::string_view kReadbackTimeout = "回读设备超时";
inline constexpr std::string_view kReadbackOtherDevice = "回读设备与升级设备不一致";

}  // namespace kestrival::transport::ble_macos::texts
