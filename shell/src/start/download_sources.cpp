/*
 * Builds the download sources for the model, the runtime and the driver from environment
 * variables, keeping a URL only when a well-formed digest comes with it. Values pass from env
 * through the digest check into the result. A rejected value is left out with a warning in the
 * result, so bad input never fails the call.
 */
#include "kestrival/shell/download_sources.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace kestrival::shell {

namespace {

constexpr std::string_view kModelUrl = "KESTRIVAL_MODEL_URL";
constexpr std::string_view kModelSha256 = "KESTRIVAL_MODEL_SHA256";
constexpr std::string_view kRuntimeFilesUrl = "KESTRIVAL_RUNTIME_FILES_URL";
constexpr std::string_view kWheelSha256 = "KESTRIVAL_UV_WHEEL_SHA256";
constexpr std::string_view kDriverSha256 = "KESTRIVAL_DRIVER_SHA256";

// A variable set to nothing counts as unset, so it raises no warning as a malformed digest.
std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct Pair {
  std::optional<std::string> url;
  std::optional<std::string> sha256;
};

// The URL and digest variables as one source: a bad digest is dropped, and a URL goes with it
// unless there is a good one.
Pair read_pair(std::string_view url_name, std::string_view sha_name,
               std::vector<std::string>& warnings) {
  Pair pair{env(url_name), env(sha_name)};
  if (pair.sha256 && !is_sha256_hex(*pair.sha256)) {
    warnings.push_back(fmt::format("{} ignored: not 64 lower-case hexadecimal digits", sha_name));
    pair.sha256.reset();
  }
  // Runs after the digest check, so a URL with a 63-digit digest gives two warnings and an empty
  // pair. A digest without a URL is kept.
  if (pair.url && !pair.sha256) {
    warnings.push_back(
        fmt::format("{} ignored: a download source needs its digest in {}", url_name, sha_name));
    pair.url.reset();
  }
  return pair;
}

}  // namespace

DownloadSources download_sources_from_environment() {
  DownloadSources sources;
  auto model = read_pair(kModelUrl, kModelSha256, sources.warnings);
  if (model.url) sources.model.url = std::move(*model.url);
  sources.model.sha256 = std::move(model.sha256);
  auto wheel = read_pair(kRuntimeFilesUrl, kWheelSha256, sources.warnings);
  if (wheel.url) {
    // Every trailing slash goes: "files//" becomes "files", and a value of slashes alone ends
    // empty, which stops the loop.
    while (wheel.url->ends_with('/'))
      wheel.url->pop_back();
    sources.runtime.package_files = std::move(*wheel.url);
  }
  sources.runtime.wheel_sha256 = std::move(wheel.sha256);
  // The driver has a digest but no URL variable, so read_pair does not fit here.
  if (auto driver = env(kDriverSha256)) {
    if (is_sha256_hex(*driver)) {
      sources.driver.package_sha256 = std::move(*driver);
    } else {
      sources.warnings.push_back(
          fmt::format("{} ignored: not 64 lower-case hexadecimal digits", kDriverSha256));
    }
  }
  return sources;
}

}  // namespace kestrival::shell
