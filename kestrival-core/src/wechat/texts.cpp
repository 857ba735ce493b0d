/*
 * Builds the Chinese messages, either as fixed text or by formatting the caller's values into a
 * template with fmt. Nothing is stored between calls, and each result is a new string.
 */
#include "texts.hpp"

#include <fmt/format.h>

namespace kestrival::core::wechat::texts {

std::string device_missing() {
  return "未检测到 BlackHole 2ch，请安装后将微信输入法的麦克风设为 BlackHole 2ch";
}

std::string invalid_config(std::uint16_t channels, std::uint32_t rate) {
  return fmt::format("虚拟音频设备配置无效：{} 声道，{} Hz", channels, rate);
}

std::string unsupported_format(std::string_view name) {
  return fmt::format("不支持的虚拟音频输出格式：{}", name);
}

std::string stream_not_built(std::string_view reason) {
  // The reason goes in as it stands, so a reason in another language stays untranslated inside the
  // Chinese sentence.
  return fmt::format("打开虚拟音频输出失败：{}", reason);
}

std::string start_timed_out() {
  return "虚拟音频设备启动超时";
}

std::string device_interrupted(std::string_view reason) {
  return fmt::format("虚拟音频设备中断：{}", reason);
}

std::string queue_overflow() {
  return "虚拟音频设备未及时接收鼠标音频";
}

std::string drain_timed_out() {
  return "虚拟音频输出收尾超时";
}

std::string no_trust() {
  return "请在系统设置中授予 Kestrival 辅助功能权限";
}

std::string no_key_event() {
  return "无法创建右 Option 键事件";
}

std::string release_failed_warning(std::string_view error) {
  return fmt::format("释放微信输入法听写快捷键失败: {}", error);
}

}  // namespace kestrival::core::wechat::texts
