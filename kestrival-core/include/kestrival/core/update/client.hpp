// UpdateClient: the desktop client's only way to the cloud update service.
//
// Requests, all under the base URL:
//   GET  /v1/firmware/check    ?product=&channel=[&current=][&hw_rev=][&install_id=]
//                              values percent-encoded by urlencode (space "%20", "+" "%2B")
//   GET  /v1/app/policy        ?current=<kAppVersion>&channel=   form-encoded (space "+")
//   POST /v1/telemetry/ota     report_ota::Payload, compact JSON
//   POST /v1/telemetry/install report_install::Payload, compact JSON
// and the firmware file from the artifact's own URL. Every request carries the user agent
// "kestrival-client/<kAppVersion>" and is bounded as a whole, reply body included, by
// UpdateTimings::request_timeout; only http and https are fetched, redirects included.
//
// Errors are the user-facing texts themselves. A flow builds one client from the configuration
// it has just read and drops it at its end; the client keeps no state between requests. Every
// operation blocks the calling thread, may run on any thread at once, and throws
// sync::Cancelled when `ctx` is stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/update/records.hpp"
#include "kestrival/core/update/service.hpp"
#include "kestrival/net/client.hpp"

namespace kestrival::core::update {

// The service's answers are small records; a longer body is refused, not read whole.
inline constexpr std::uint64_t kMaxReplyBytes = 1024 * 1024;

struct UpdateTimings {
  // From the start of a request until its reply body has been read whole.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
};

// "kestrival-client/" followed by kAppVersion.
[[nodiscard]] std::string user_agent();

// Called after every chunk written to disk: bytes written so far and the expected total.
using DownloadProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

class UpdateClient {
 public:
  // `base_url` trimmed of white space and then of every trailing "/". Fails when nothing is
  // left, when it starts with neither "http://" nor "https://" (lower case), or when the HTTP
  // client cannot be built. Nothing else about the URL is checked here.
  [[nodiscard]] static Result<UpdateClient, std::string> create(std::string_view base_url,
                                                                UpdateTimings timings = {});

  // The trimmed base URL, without trailing "/".
  [[nodiscard]] const std::string& base() const { return base_; }
  [[nodiscard]] const net::HttpClient& http() const { return http_; }

  // Which firmware the service offers. `current` and `hw_rev` are sent only when given and not
  // blank, `install_id` only when not blank; `product` and `channel` always; values as given,
  // untrimmed. A status outside 200 to 299 fails with up to 200 bytes of the reply body.
  [[nodiscard]] Result<FirmwareCheckResponse, std::string> check_firmware(
      const sync::Context& ctx, std::string_view product, std::string_view channel,
      std::optional<std::string_view> current, std::optional<std::string_view> hw_rev,
      std::string_view install_id) const;

  // Whether this client version may still update the mouse on `channel`: the service decides;
  // fails with its `min_supported` when it requires an update first.
  [[nodiscard]] Result<void, std::string> require_supported_app(const sync::Context& ctx,
                                                                std::string_view channel) const;

  // Reports a firmware update run. Never fails: the reply is not looked at, and a request that
  // cannot be made is logged at debug level only.
  void report_ota(const sync::Context& ctx, std::string_view install_id, std::string_view product,
                  std::optional<std::string_view> from_version,
                  std::optional<std::string_view> to_version, std::string_view result,
                  std::optional<std::string_view> error, std::uint64_t duration_ms) const;

  // Reports this installation. Never fails and logs nothing.
  void report_install(const sync::Context& ctx, std::string_view install_id) const;

  // Downloads `artifact.url` into `destination` through a partial file beside it (the
  // destination's name followed by ".partial"), hashing as it writes, and keeps the file only
  // when its SHA-256 matches `artifact.sha256` (ignoring case and surrounding blanks) and, unless
  // `artifact.size` is 0, its size matches too. Creates the destination's folder. `progress`
  // sees (written, total) after each chunk, the total being the reply's Content-Length, else
  // `artifact.size`, and at least 1. Gives the destination. Calls in this process to one
  // destination take turns, since they share its partial file; the partial file is compared as
  // an absolute, normalised path, so other names for the same file (through a link) and other
  // processes are not held off. A call waiting for its turn past `ctx`'s deadline fails with
  // the download text. A destination whose name ends in ".partial" is refused before anything
  // is touched: it could be another download's partial file.
  [[nodiscard]] Result<std::filesystem::path, std::string> download_verified(
      const sync::Context& ctx, const FirmwareArtifact& artifact,
      const std::filesystem::path& destination, const DownloadProgress& progress) const;

 private:
  UpdateClient(std::string base, net::HttpClient http)
      : base_(std::move(base)), http_(std::move(http)) {}

  void post_report(const sync::Context& ctx, std::string_view path, std::string body,
                   bool log_failure) const;

  std::string base_;
  net::HttpClient http_;
};

}  // namespace kestrival::core::update
