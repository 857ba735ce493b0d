/*
 * Installs the audio driver package unless its output device is already present. The package is
 * downloaded into memory, compared with the configured SHA-256, saved in a temporary folder and
 * handed to the installer program; then the device is looked for again, which decides the text of
 * the answer. The device query and the file write run on the blocking pool, while the calling
 * thread waits with the caller's context. Any failed step ends the installation with its error
 * text.
 */
#include <utility>

#include "kestrival/base/crypto.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/scratch_dir.hpp"
#include "kestrival/core/wechat/device.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/shell/audio_driver.hpp"
#include "texts.hpp"

namespace kestrival::shell::audio_driver {

std::string_view built_in_package_sha256() {
  return KESTRIVAL_DRIVER_SHA256;
}

namespace {

// The text of a transfer that failed: a failure before the answer's head, or a refusing status,
// is a failed download; a failure while reading the body of an accepted answer keeps the
// client's text.
std::string transfer_failure(const net::Error& error) {
  if (error.kind == net::Error::Kind::TooLarge) return texts::package_size();
  if (error.kind != net::Error::Kind::Body) return texts::download_failed(net::display(error));
  net::ResponseHead head;
  head.status = error.status;
  head.url = error.url;
  // The status is judged again, since a Body error may carry a refusing one: a 503 is reported as
  // a failed download, a 200 whose body broke off keeps the client's text.
  if (!error_for_status(head)) return texts::download_failed(net::display(net::status_error(head)));
  return net::display(error);
}

// The package's bytes, read whole; never more than max_package_bytes.
Result<std::string, std::string> download(const sync::Context& ctx, const net::HttpClient& client,
                                          const std::string& url) {
  std::string body;
  std::optional<net::ResponseHead> refused;
  net::BodySink sink;
  // Keeps a refusing head and returns false, so that its body is not collected as the package.
  sink.on_head = [&](const net::ResponseHead& head) {
    if (!error_for_status(head)) refused = head;
    return !refused;
  };
  sink.on_chunk = [&](std::span<const char> chunk, const net::Progress&) {
    body.append(chunk.data(), chunk.size());
    return true;
  };
  auto request = net::Request::get(url);
  request.max_body_bytes(max_package_bytes);
  auto got = client.stream(ctx, request, sink);
  // Tested before `got`, because a transfer stopped by on_head may itself count as an error, which
  // would hide the status.
  if (refused) return fail(texts::download_failed(net::display(net::status_error(*refused))));
  if (!got) return fail(transfer_failure(got.error()));
  return body;
}

// A fresh folder in the system's temporary folder, removed with the package when it goes.
Result<fs::ScratchDir, std::string> package_folder() {
  std::error_code error;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(error);
  if (error) return fail(fs::display(fs::os_error(error.value())));
  auto folder = fs::ScratchDir::create(tmp);
  if (!folder) return fail(fs::display(fs::os_error(folder.error().value())));
  return std::move(*folder);
}

// Saves the package on the blocking pool; the folder is the caller's to remove.
Result<std::filesystem::path, std::string> save(const sync::Context& ctx, sync::BlockingPool& pool,
                                                const fs::ScratchDir& folder, std::string bytes) {
  std::filesystem::path path = folder.path() / package_file_name;
  // The task owns its copy of the path and the bytes, so it needs nothing from this stack frame if
  // the wait ends early.
  auto job = pool.spawn_blocking(
      [path, bytes = std::move(bytes)] { return fs::write_atomic(path, std::string_view(bytes)); });
  auto written = job.wait(ctx);
  if (!written) return fail(sync::display(written.error()));
  // Two layers can fail: the wait above, then the write itself.
  if (!*written) return fail(fs::display(written->error()));
  return path;
}

}  // namespace

DriverInstaller::DriverInstaller(std::shared_ptr<platform::audio_out::Host> host,
                                 sync::BlockingPool& pool, DriverSettings settings)
    : host_(std::move(host)), pool_(pool), settings_(std::move(settings)) {}

Result<std::string, std::string> DriverInstaller::install(const sync::Context& ctx) {
  // A second call while one is running fails at once instead of queueing; the guard is held until
  // install_locked returns.
  auto guard = install_lock_.try_lock();
  if (!guard) return fail(texts::already_running());
  return install_locked(ctx);
}

std::optional<std::string> DriverInstaller::present_device(const sync::Context& ctx) {
  // The task shares ownership of the host, which therefore lives until the query ends, even when
  // the wait does not last that long.
  auto job =
      pool_.spawn_blocking([host = host_] { return core::wechat::wechat_audio_output(*host); });
  auto found = job.wait(ctx);
  // A failed wait reads the same as a missing device.
  if (!found || !*found) return std::nullopt;
  return std::move(**found);
}

Result<std::string, std::string> DriverInstaller::install_locked(const sync::Context& ctx) {
  if (auto device = present_device(ctx)) return texts::ready(*device);
  // Comes after the device check, so a build without a digest still reports a device that is
  // present, but downloads nothing it could not verify.
  if (settings_.package_sha256.empty()) return fail(texts::no_digest());

  net::ClientOptions options;
  options.timeout = settings_.download_timeout;
  auto client = net::HttpClient::build(options);
  if (!client) return fail(net::display(client.error()));
  auto package = download(ctx, *client, settings_.package_url);
  if (!package) return fail(std::move(package.error()));

  // Nothing reaches the disk, let alone the installer, before the digest matches.
  if (crypto::hex_encode(crypto::sha256(crypto::byte_view(*package))) != settings_.package_sha256) {
    return fail(texts::package_digest());
  }
  // Has to stay in scope until run_installer returns, as its end removes the package.
  auto folder = package_folder();
  if (!folder) return fail(std::move(folder.error()));
  auto path = save(ctx, pool_, *folder, std::move(*package));
  if (!path) return fail(std::move(path.error()));
  if (auto ran = run_installer(ctx, settings_.installer_program, *path); !ran) {
    return fail(std::move(ran.error()));
  }
  // An installer that ended without error does not prove that the device exists; without one the
  // call still succeeds, with a different text.
  if (auto device = present_device(ctx)) return texts::ready(*device);
  return texts::installer_closed();
}

}  // namespace kestrival::shell::audio_driver
