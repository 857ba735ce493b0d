/*
 * Builds the wording of self-update failures as fresh strings. The Chinese texts at the top stand
 * as whole messages, and those that take a reason put it after a colon. The English texts below
 * supply such reasons, so messages nest: updater.cpp puts unsupported_scheme inside
 * endpoint_refused. Arguments are inserted as given, without checks.
 */
#include "texts.hpp"

#include <fmt/format.h>

namespace kestrival::shell::updater::texts {

std::string cloud_base_missing() {
  return "尚未配置更新服务地址：请在设置中填写云服务地址后再检查更新";
}
std::string endpoint_invalid(std::string_view reason) {
  return fmt::format("更新服务地址无效: {}", reason);
}
std::string pubkey_missing() {
  return "此客户端构建尚未配置更新验签公钥";
}
std::string endpoint_refused(std::string_view reason) {
  return fmt::format("配置更新源失败: {}", reason);
}
std::string updater_unbuildable(std::string_view reason) {
  return fmt::format("初始化更新器失败（是否尚未配置签名公钥？）: {}", reason);
}
std::string check_failed(std::string_view reason) {
  return fmt::format("检查客户端更新失败: {}", reason);
}
// An error for install_app_update, while check_app_update reports the same state as success with
// an empty result.
std::string already_current() {
  return "当前已是最新版本";
}
std::string install_failed(std::string_view reason) {
  return fmt::format("安装客户端更新失败: {}", reason);
}

// Plain http does not end up here: Updater::build lets it past this test and then refuses it with
// insecure_endpoint.
std::string unsupported_scheme(std::string_view scheme) {
  return fmt::format("unsupported URL scheme `{}`: only http and https are fetched", scheme);
}
std::string insecure_endpoint() {
  return "the update endpoint must use https";
}
std::string unreadable_pubkey() {
  return "the public key is not a minisign Ed25519 public key";
}
std::string manifest_unreadable(std::string_view reason) {
  return fmt::format("the update manifest is not readable: {}", reason);
}
std::string manifest_field(std::string_view field) {
  return fmt::format("the update manifest has no valid `{}`", field);
}
std::string bad_version(std::string_view version) {
  return fmt::format("`{}` is not a semantic version", version);
}
std::string bad_date(std::string_view date) {
  return fmt::format("`{}` is not an RFC 3339 date", date);
}
std::string insecure_download() {
  return "the update package must be downloaded over https";
}
std::string signature_unreadable() {
  return "the update signature is not a minisign signature";
}
// A prehashed minisign signature covers the BLAKE2b-512 digest of the file, which is what
// download_and_install computes while the package streams in.
std::string signature_legacy() {
  return "the update signature is not prehashed (legacy minisign signatures are refused)";
}
// Both arguments are plain text views, so a swapped call still compiles: the key found in the
// signature comes first.
std::string signature_other_key(std::string_view got, std::string_view expected) {
  return fmt::format("the update was signed with key {}, not with the configured key {}", got,
                     expected);
}
std::string signature_invalid() {
  return "the update signature does not match the package";
}
std::string trusted_comment_invalid() {
  return "the trusted comment of the update signature does not verify";
}
std::string signature_without_version() {
  return "the update signature does not state the version it was signed for";
}
// The signed version comes first and the manifest's version second, as download_and_install passes
// them.
std::string signature_other_version(std::string_view signed_for, std::string_view offered) {
  return fmt::format("the update signature is for version {}, not for the offered {}", signed_for,
                     offered);
}
std::string package_too_large(std::uint64_t limit) {
  return fmt::format("the update package is larger than {} bytes", limit);
}
std::string no_program_path(std::string_view reason) {
  return fmt::format("the running program's path is unknown: {}", reason);
}

}  // namespace kestrival::shell::updater::texts
