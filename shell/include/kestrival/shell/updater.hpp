// The client's self-update: the two commands `check_app_update` and `install_app_update` and
// the update mechanism under them.
//
// The mechanism asks the update endpoint
//   <cloud base>/v1/app/update/<target>/<arch>/<current version>?channel=<c>&install_id=<id>
// (target "linux", arch the build's processor, "x86_64" or "aarch64"; the answer's format is in
// src/updater/manifest.hpp), offers the answer's version only when it is newer than 0.1.0,
// downloads the package (the new program file) over https into a staged file beside the
// installed program, checks its minisign signature with the configured public key, including
// that the signature's trusted comment states the offered version ("version:<v>"), and only
// then renames it over the program, so the program is always the old file or the whole new one.
// TLS peers and host names are always verified.
//
// The shell's commands (the engine is the caller's):
//
//   // the three values copied together under the engine's state read lock
//   UpdateSettings s{cfg.cloud_base_url, cfg.update_channel, cfg.install_id};
//   const json::Value section = shipped_updater_section();   // once, with the shell config
//   check_app_update(ctx, s, &section)               → AppUpdateInfo JSON, or null
//   install_app_update(ctx, s, &section,
//                      [&](const Progress& p) { emit_all("kestrival:app-update", to_json(p)); },
//                      [&] { host.restart(); })    → never answers on success
//
// Every call builds its updater afresh; nothing is kept between calls. Both block the calling
// thread (any thread; calls may run at once) and throw sync::Cancelled when ctx is stopped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/shell/updater/minisign.hpp"

namespace kestrival::shell::updater {

// The window event that carries Progress, to all windows.
inline constexpr std::string_view kProgressEvent = "kestrival:app-update";

// The answer of check_app_update: {"version", "notes", "date"} in that order.
struct AppUpdateInfo {
  std::string version;
  std::string notes;                // empty when the service sends none
  std::optional<std::string> date;  // "2025-03-02 8:05:00.0 +00:00:00"; null when none
  bool operator==(const AppUpdateInfo&) const = default;
};
void write_json(json::Writer& w, const AppUpdateInfo& info);

// {"phase":"downloading","chunk":<bytes>,"total":<Content-Length or null>} for every chunk, then
// {"phase":"installing"} once the package is installed, just before the restart.
struct Progress {
  enum class Phase { Downloading, Installing };
  Phase phase = Phase::Downloading;
  std::uint64_t chunk = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const Progress&) const = default;
};
void write_json(json::Writer& w, const Progress& progress);

// The three configuration values the commands read, copied together under the engine's state
// read lock.
struct UpdateSettings {
  std::string cloud_base_url;
  std::string update_channel;
  std::string install_id;
};

// The environment of the mechanism; the defaults are the released client's.
struct MechanismOptions {
  // Certificate authorities trusted in place of the system's (PEM); none: the system's store.
  std::optional<std::filesystem::path> ca_file;
  // The program file that an update replaces; none: the running program.
  std::optional<std::filesystem::path> install_path;
  std::uint64_t max_package_bytes = 1ull << 30;
};

// The update mechanism's section "updater" of the shell configuration as this build ships it:
// {"endpoints": [<default cloud base>/v1/app/update/{{target}}/{{arch}}/{{current_version}}],
//  "pubkey": <the build setting KESTRIVAL_UPDATER_PUBKEY, empty unless set>,
//  "signatureStatesVersion": true}. The commands take the key from "pubkey".
[[nodiscard]] json::Value shipped_updater_section();

// The configured base URL with every trailing "/" removed, otherwise as stored. Fails with
// "尚未配置更新服务地址：请在设置中填写云服务地址后再检查更新" when blank or when it names the
// placeholder host of an unconfigured service.
[[nodiscard]] Result<std::string, std::string> resolve_cloud_base(std::string_view cloud_base_url);

// An update the endpoint offers.
struct Update {
  AppUpdateInfo info;
  std::string url;        // of the package
  std::string signature;  // the minisign signature file's text
};

// Called for every chunk of the package: its size and the announced total.
using ChunkCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // `base` from resolve_cloud_base; `section` the "updater" section (null when there is none).
  // Fails, in this order, with "更新服务地址无效: {}", "此客户端构建尚未配置更新验签公钥",
  // "配置更新源失败: {}" (not http or https) and "初始化更新器失败（是否尚未配置签名公钥？）: {}"
  // (not https, a key that is not a minisign key, no HTTP client). Makes no request.
  [[nodiscard]] static Result<Updater, std::string> build(std::string_view base,
                                                          const json::Value* section,
                                                          const UpdateSettings& settings,
                                                          MechanismOptions options = {});

  // The newer version offered, or none. Errors are the mechanism's reasons.
  [[nodiscard]] Result<std::optional<Update>, std::string> check(const sync::Context& ctx) const;
  // Downloads, verifies and installs `update`. Errors are the mechanism's reasons; on any of
  // them the installed program is unchanged and no staged file is left.
  [[nodiscard]] Result<void, std::string> download_and_install(const sync::Context& ctx,
                                                               const Update& update,
                                                               const ChunkCallback& on_chunk) const;

  // The endpoint as asked, placeholders filled and query appended.
  [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

 private:
  Updater(std::string endpoint, minisign::PublicKey key, net::HttpClient http,
          MechanismOptions options)
      : endpoint_(std::move(endpoint)),
        key_(key),
        http_(std::move(http)),
        options_(std::move(options)) {}

  std::string endpoint_;
  minisign::PublicKey key_;
  net::HttpClient http_;
  MechanismOptions options_;
};

// `check_app_update`: the offered update, or none when the client is current.
[[nodiscard]] Result<std::optional<AppUpdateInfo>, std::string> check_app_update(
    const sync::Context& ctx, const UpdateSettings& settings, const json::Value* section,
    const MechanismOptions& options = {});

using ProgressCallback = std::function<void(const Progress&)>;
using RestartHook = std::function<void()>;

// `install_app_update`: rejects with "当前已是最新版本" when nothing newer is offered and with
// "安装客户端更新失败: {}" when the download, the signature check or the installation fails
// (no "installing" event then, and no restart). After a successful installation it sends the
// "installing" event and calls `restart`, which does not return in the client; when it does
// (a test's hook), the call succeeds.
[[nodiscard]] Result<void, std::string> install_app_update(const sync::Context& ctx,
                                                           const UpdateSettings& settings,
                                                           const json::Value* section,
                                                           const ProgressCallback& on_progress,
                                                           const RestartHook& restart,
                                                           const MechanismOptions& options = {});

}  // namespace kestrival::shell::updater
