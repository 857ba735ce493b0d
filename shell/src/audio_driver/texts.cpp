/*
 * Builds the messages the driver installer shows or returns, each as a new string the caller owns.
 * Texts with a changing part are formatted around it, and the others are fixed.
 */
#include "texts.hpp"

#include <fmt/format.h>

namespace kestrival::shell::audio_driver::texts {

std::string already_running() {
  return "驱动安装已在进行中";
}

std::string ready(std::string_view device) {
  return fmt::format("虚拟音频输出已就绪 · {}", device);
}

// Claims only that the installer was closed, since its exit does not tell whether the driver is in
// place; the user is asked to detect again.
std::string installer_closed() {
  return "安装程序已关闭。如已完成安装，请按安装器提示重启后重新检测。";
}

std::string download_failed(std::string_view reason) {
  return fmt::format("下载官方驱动失败：{}", reason);
}

std::string package_size() {
  return "官方驱动包大小异常，请从驱动官网下载";
}

std::string package_digest() {
  return "官方驱动包校验失败，请从驱动官网下载";
}

std::string no_digest() {
  return "此版本未配置官方驱动包的 SHA-256 摘要，无法校验下载";
}

std::string installer_failed() {
  return "无法打开 macOS 安装器";
}

std::string page_not_opened(std::string_view url, std::string_view status) {
  return fmt::format("failed to open {}: {}", url, status);
}

}  // namespace kestrival::shell::audio_driver::texts
