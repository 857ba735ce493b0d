/*
 * Builds the update client's messages and keeps no state: arguments are only read during the call,
 * and the formatted results own their text. Inserted text is not parsed again, so braces in a
 * server body or system error come out as they are.
 */
#include "texts.hpp"

#include <fmt/format.h>

namespace kestrival::core::update::texts {

std::string empty_base() {
  return "更新服务地址为空，请在设置中填写云服务地址";
}

std::string bad_scheme(std::string_view base) {
  return fmt::format("更新服务地址必须以 http:// 或 https:// 开头: {}", base);
}

std::string client_not_built(std::string_view reason) {
  return fmt::format("初始化更新服务客户端失败: {}", reason);
}

std::string service_unreachable(std::string_view reason) {
  return fmt::format("连接更新服务失败: {}", reason);
}

// Status 503 with body "busy" ends in "HTTP 503: busy"; the body goes in at full length.
std::string service_status(int status, std::string_view body) {
  return fmt::format("更新服务返回 HTTP {}: {}", status, body);
}

std::string reply_unreadable(std::string_view reason) {
  return fmt::format("解析更新服务响应失败: {}", reason);
}

std::string policy_unreachable(std::string_view reason) {
  return fmt::format("无法获取更新服务的客户端版本要求：{}", reason);
}

std::string policy_unreadable(std::string_view reason) {
  return fmt::format("无法读取客户端版本要求：{}", reason);
}

std::string app_too_old(std::string_view min_supported) {
  return fmt::format("请先将桌面客户端更新至 {} 或更高版本，再更新鼠标固件", min_supported);
}

// A view of a literal, unlike the other texts, so it stays valid without an owner.
std::string_view body_not_decoded() {
  return "error decoding response body";
}

std::string ota_report_failed(std::string_view reason) {
  return fmt::format("ota telemetry failed: {}", reason);
}

std::string download_dir_failed(std::string_view reason) {
  return fmt::format("创建下载目录失败: {}", reason);
}

std::string download_failed(std::string_view reason) {
  return fmt::format("下载固件失败: {}", reason);
}

std::string download_status(int status) {
  return fmt::format("下载固件失败: HTTP {}", status);
}

std::string partial_not_created(std::string_view reason) {
  return fmt::format("创建临时文件失败: {}", reason);
}

std::string write_failed(std::string_view reason) {
  return fmt::format("写入固件失败: {}", reason);
}

// Used once a 2xx head had arrived; a transfer that failed before the head gets download_failed.
std::string download_cut(std::string_view reason) {
  return fmt::format("下载中断: {}", reason);
}

// The text says the file was discarded, so delete it before returning this, as verify does.
std::string digest_mismatch(std::string_view expected, std::string_view actual) {
  return fmt::format("固件校验失败：期望 SHA-256 {}，实际 {}，已丢弃文件", expected, actual);
}

std::string size_mismatch(std::uint64_t expected, std::uint64_t actual) {
  return fmt::format("固件大小不符：期望 {} B，实际 {} B，已丢弃文件", expected, actual);
}

std::string save_failed(std::string_view reason) {
  return fmt::format("保存固件失败: {}", reason);
}

// The ending is spelled out here as well as in kPartialSuffix; change both together.
std::string destination_like_partial(std::string_view name) {
  return fmt::format("保存固件失败: 文件名 {} 以 .partial 结尾，与下载中的临时文件同名", name);
}

}  // namespace kestrival::core::update::texts
