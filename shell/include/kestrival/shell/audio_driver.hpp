// The virtual audio driver that WeChat dictation plays into: a checked install of the vendor's
// "BlackHole 2ch" package through the system installer, and the vendor's page for a manual one.
//
// A downloaded package is run only once its SHA-256 digest equals the configured one; nothing is
// written to disk before that. The shipped settings carry no digest (the vendor's package is not
// at hand to take one from), so every install fails its check until a digest is configured.
//
// Threads: any; install() and open_wechat_driver_page() block their caller (the installer step
// for as long as the user keeps the installer open).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/op_lock.hpp"
#include "kestrival/platform/audio_out.hpp"

namespace kestrival::shell::audio_driver {

// The largest package accepted, inclusive.
inline constexpr std::uint64_t max_package_bytes = 8388608;
inline constexpr std::string_view package_file_name = "BlackHole2ch.pkg";

// The package's SHA-256 this build checks against: the build setting KESTRIVAL_DRIVER_SHA256,
// empty unless a packager set it.
[[nodiscard]] std::string_view built_in_package_sha256();

struct DriverSettings {
  // The vendor's BlackHole 2ch 0.7.1 installer package.
  std::string package_url = "https://existential.audio/downloads/BlackHole2ch-0.7.1.pkg";
  // The SHA-256 of exactly that package, 64 lower-case hexadecimal characters; compared exactly.
  // Empty: the install fails before anything is fetched.
  std::string package_sha256 = std::string(built_in_package_sha256());
  // The vendor's page about the driver.
  std::string page_url = "https://existential.audio/blackhole/";
  // The whole download request: connection, answer and body.
  std::chrono::milliseconds download_timeout = std::chrono::seconds(120);
  // Run as `<installer_program> -W -n -b com.apple.installer <package>` and waited for.
  std::filesystem::path installer_program = "/usr/bin/open";
  // Run as `<page_opener> <page_url>`: opens the page with the default handler of web links.
  std::filesystem::path page_opener = "/usr/bin/open";
};

class DriverInstaller {
 public:
  // `host` answers the presence checks, which run on `pool` (which must outlive this).
  DriverInstaller(std::shared_ptr<platform::audio_out::Host> host, sync::BlockingPool& pool,
                  DriverSettings settings = {});

  // One install call: "虚拟音频输出已就绪 · {device}" when the device is present (before or after
  // the installer), "安装程序已关闭。如已完成安装，请按安装器提示重启后重新检测。" when the
  // installer closed without it. Failures: "驱动安装已在进行中" while another call runs,
  // "此版本未配置官方驱动包的 SHA-256 摘要，无法校验下载" without a digest, the HTTP
  // client's text when it cannot be built, "下载官方驱动失败：{client text}" when the request fails
  // or answers 400 to 599, the client's text when the body cannot be read,
  // "官方驱动包大小异常，请从驱动官网下载" beyond max_package_bytes,
  // "官方驱动包校验失败，请从驱动官网下载" for another digest, the system's text when the package
  // cannot be saved or the installer cannot be run, "无法打开 macOS 安装器" when it exits with
  // another status than 0. The package's temporary folder is gone when this returns. Throws
  // sync::Cancelled when ctx is stopped.
  [[nodiscard]] Result<std::string, std::string> install(const sync::Context& ctx);

  const DriverSettings& settings() const { return settings_; }

 private:
  [[nodiscard]] Result<std::string, std::string> install_locked(const sync::Context& ctx);
  // The device's name when it is present; none when it is not or the check itself failed.
  [[nodiscard]] std::optional<std::string> present_device(const sync::Context& ctx);

  std::shared_ptr<platform::audio_out::Host> host_;
  sync::BlockingPool& pool_;
  DriverSettings settings_;
  sync::OpLock install_lock_;
};

// Runs the installer launcher on `package` with the standard streams inherited and waits for it
// without a time limit. Fails with the system's text when it cannot be started or awaited, and
// with "无法打开 macOS 安装器" for an exit status other than 0.
[[nodiscard]] Result<void, std::string> run_installer(const sync::Context& ctx,
                                                      const std::filesystem::path& program,
                                                      const std::filesystem::path& package);

// Asks the system to open the vendor's page and returns once the opener has exited. Fails with
// the system's text when the opener cannot be run, and "failed to open {url}: {exit status}"
// when it reports a failure.
[[nodiscard]] Result<void, std::string> open_wechat_driver_page(const sync::Context& ctx,
                                                                const DriverSettings& settings);

}  // namespace kestrival::shell::audio_driver
