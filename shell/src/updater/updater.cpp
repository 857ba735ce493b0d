/*
 * Checks an update service for a newer version of the program and replaces the running program's
 * file with it. Updater::build turns settings and the configured section into an endpoint, a
 * public key and an https-only client; check fetches the manifest and compares versions;
 * download_and_install streams the package into a StagedFile and commits it only after the
 * signature and the signed version match. The two free functions at the end drive these steps in
 * that order and wrap the mechanism's reasons in the texts meant for the user. Failures travel as
 * returned strings.
 */
#include "kestrival/shell/updater.hpp"

#include <memory>

#include "kestrival/base/text.hpp"
#include "kestrival/core/app_version.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/core/update/client.hpp"
#include "kestrival/net/libcurl.hpp"
#include "manifest.hpp"
#include "staged_file.hpp"
#include "texts.hpp"

namespace kestrival::shell::updater {
namespace {

// The doubled braces are literal placeholder text that endpoint_for replaces, not fmt escapes.
// shipped_updater_section hands the same path out unexpanded, so a renamed placeholder must change
// in both this path and endpoint_for.
constexpr std::string_view kEndpointPath = "/v1/app/update/{{target}}/{{arch}}/{{current_version}}";
// The host of an unconfigured service, which the configuration store also migrates away from.
constexpr std::string_view kPlaceholderHost = "update.example.com";
constexpr std::string_view kTarget = "linux";
#if defined(__x86_64__)
// Chosen at compile time and sent as the {{arch}} part of the endpoint; an architecture without a
// branch here stops the build instead of asking for the wrong package.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "unknown processor architecture for the update endpoint"
#endif
// 1 << 20 is 1,048,576 bytes, the most that check accepts as a manifest body.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

// Cleans up through the loaded libcurl table, which is available by the time a handle exists
// because url_scheme loads it first.
struct FreeUrl {
  void operator()(CURLU* url) const { net::libcurl().url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, FreeUrl>;

// The URL's scheme, lower case, when it parses; libcurl's reason otherwise.
Result<std::string, std::string> url_scheme(const std::string& text) {
  const auto& loaded = net::load_libcurl();
  if (!loaded) return fail(loaded.error());
  const net::LibCurl& curl = *loaded;
  Url url(curl.url());
  if (!url) throw std::bad_alloc();
  // With no flags set, libcurl does not guess a scheme, so a bare host name fails here with
  // libcurl's own reason.
  if (const CURLUcode rc = curl.url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
      rc != CURLUE_OK) {
    return fail(std::string(curl.url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (curl.url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return fail(std::string(curl.url_strerror(CURLUE_NO_SCHEME)));
  }
  // The scheme string belongs to libcurl, so it is copied before curl.free releases it. Lower case
  // lets callers compare with "https" even when the setting says "HTTPS".
  std::string out = text::to_ascii_lowercase(scheme);
  curl.free(scheme);
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, because an empty one matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The configured public key: the text under "pubkey", when it is text and not blank.
std::optional<std::string> configured_pubkey(const json::Value* section) {
  // An absent section, a section that is not an object, a key that is not text and a blank key all
  // count as not configured. The key is returned untrimmed.
  if (!section || !section->is_object()) return std::nullopt;
  const json::Value* key = section->find("pubkey");
  const std::string* text = key ? key->get_string() : nullptr;
  if (!text || text::trim(*text).empty()) return std::nullopt;
  return *text;
}

// Fills in the path first, giving /v1/app/update/linux/x86_64/ plus the version on that
// architecture. The request is never sent: it serves to append the two settings as query
// parameters and to yield the finished URL.
std::string endpoint_for(std::string_view base, const UpdateSettings& settings) {
  std::string endpoint = std::string(base) + std::string(kEndpointPath);
  replace_all(endpoint, "{{target}}", kTarget);
  replace_all(endpoint, "{{arch}}", kArch);
  replace_all(endpoint, "{{current_version}}", core::kAppVersion);
  auto request = net::Request::get(std::move(endpoint));
  request.query("channel", settings.update_channel).query("install_id", settings.install_id);
  return request.url();
}

// An explicit install_path wins. Otherwise the kernel's link to the running executable names the
// file to replace, and the error_code overload turns a failed read into a returned text instead of
// an exception.
Result<std::filesystem::path, std::string> install_target(const MechanismOptions& options) {
  if (options.install_path) return *options.install_path;
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(texts::no_program_path(error.message()));
  return path;
}

}  // namespace

void write_json(json::Writer& w, const AppUpdateInfo& info) {
  w.begin_object()
      .field("version", info.version)
      .field("notes", info.notes)
      .field("date", info.date)
      .end_object();
}

// Only the downloading phase carries numbers. The chunk is the size of the latest piece, not a
// running sum, so the receiver has to add the pieces up.
void write_json(json::Writer& w, const Progress& progress) {
  w.begin_object();
  switch (progress.phase) {
    case Progress::Phase::Downloading:
      w.field("phase", "downloading").field("chunk", progress.chunk).field("total", progress.total);
      break;
    case Progress::Phase::Installing:
      w.field("phase", "installing");
      break;
  }
  w.end_object();
}

// The endpoint keeps its placeholders, unlike the one endpoint_for makes. A blank public key here
// would later make Updater::build fail with pubkey_missing.
json::Value shipped_updater_section() {
  json::Value endpoints = json::Value::array();
  endpoints.push_back(core::config::default_cloud_base_url() + std::string(kEndpointPath));
  json::Value section = json::Value::object();
  section.add("endpoints", std::move(endpoints));
  section.add("pubkey", std::string(KESTRIVAL_UPDATER_PUBKEY));
  section.add("signatureStatesVersion", true);
  return section;
}

// The placeholder host is refused wherever it occurs in the text, not just as an exact match.
Result<std::string, std::string> resolve_cloud_base(std::string_view cloud_base_url) {
  if (text::trim(cloud_base_url).empty() ||
      cloud_base_url.find(kPlaceholderHost) != std::string_view::npos) {
    return fail(texts::cloud_base_missing());
  }
  // kEndpointPath starts with a slash, so trailing ones are dropped to avoid a double slash:
  // "host//" becomes "host".
  while (cloud_base_url.ends_with('/'))
    cloud_base_url.remove_suffix(1);
  return std::string(cloud_base_url);
}

// The order of the checks decides which text the user sees. An http address without a key, for
// instance, reports the key, since the transport is judged after it.
Result<Updater, std::string> Updater::build(std::string_view base, const json::Value* section,
                                            const UpdateSettings& settings,
                                            MechanismOptions options) {
  // Used only to learn the scheme; the placeholders are still in it, and the endpoint actually
  // fetched is built at the end.
  const std::string template_url = std::string(base) + std::string(kEndpointPath);
  auto scheme = url_scheme(template_url);
  if (!scheme) return fail(texts::endpoint_invalid(scheme.error()));
  const auto pubkey = configured_pubkey(section);
  if (!pubkey) return fail(texts::pubkey_missing());
  if (*scheme != "http" && *scheme != "https") {
    return fail(texts::endpoint_refused(texts::unsupported_scheme(*scheme)));
  }
  // Building: the mechanism's own policy, which allows no insecure transport.
  if (*scheme != "https") return fail(texts::updater_unbuildable(texts::insecure_endpoint()));
  auto key = minisign::parse_public_key(*pubkey);
  if (!key) return fail(texts::updater_unbuildable(key.error()));
  net::ClientOptions client_options;
  client_options.user_agent = core::update::user_agent();
  client_options.ca_file = options.ca_file;
  // The mechanism's policy holds for redirects too: a package never comes over plain http.
  client_options.https_only = true;
  auto http = net::HttpClient::build(std::move(client_options));
  if (!http) return fail(texts::updater_unbuildable(net::display(http.error())));
  // The options are moved last because the CA file is still copied from them above.
  return Updater(endpoint_for(base, settings), *key, std::move(*http), std::move(options));
}

// An empty optional means there is nothing newer, either because the service answered 204 or
// because its manifest names the current or an older version. Errors come back unwrapped, and the
// callers add the user's text.
Result<std::optional<Update>, std::string> Updater::check(const sync::Context& ctx) const {
  auto request = net::Request::get(endpoint_);
  request.header("Accept", "application/json").max_body_bytes(kMaxManifestBytes);
  auto reply = http_.send(ctx, request);
  if (!reply) return fail(net::display(reply.error()));
  if (reply->status() == 204) return std::optional<Update>();
  // Other success codes such as 206 are errors too: only a 200 body is read as a manifest.
  if (reply->status() != 200) return fail(net::display(net::status_error(reply->head)));
  // The version is parsed again below and dereferenced without a test, so parse_manifest must
  // refuse one that does not parse.
  auto manifest = parse_manifest(reply->body);
  if (!manifest) return fail(std::move(manifest.error()));
  // Only a newer version is an update: the mechanism never downgrades.
  if (*Version::parse(manifest->version) <= *Version::parse(core::kAppVersion)) {
    return std::optional<Update>();
  }
  return std::optional<Update>(
      Update{{std::move(manifest->version), std::move(manifest->notes), std::move(manifest->date)},
             std::move(manifest->url),
             std::move(manifest->signature)});
}

// Everything that can fail without the network is checked first. From the moment the staged file
// exists, an early return destroys it and so removes the partial package, leaving the installed
// program as it was.
Result<void, std::string> Updater::download_and_install(const sync::Context& ctx,
                                                        const Update& update,
                                                        const ChunkCallback& on_chunk) const {
  // This URL comes from the manifest, so the scheme test in Updater::build did not cover it.
  auto scheme = url_scheme(update.url);
  if (!scheme) return fail(texts::endpoint_invalid(scheme.error()));
  if (*scheme != "https") return fail(texts::insecure_download());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return fail(std::move(signature.error()));
  auto target = install_target(options_);
  if (!target) return fail(std::move(target.error()));
  auto staged = StagedFile::create_beside(*target);
  if (!staged) return fail(std::move(staged.error()));

  // Hashing each chunk as it is written spares holding the package in memory or reading it back.
  crypto::Blake2b512Hasher hasher;
  std::optional<std::string> write_error;
  net::BodySink sink;
  sink.on_head = [](const net::ResponseHead& head) { return head.is_success(); };
  sink.on_chunk = [&](std::span<const char> chunk, const net::Progress& progress) {
    hasher.update({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
    // The sink can only answer true or false, so the reason for stopping is kept outside the
    // lambda for use after the stream ends.
    if (auto written = staged->write(chunk); !written) {
      write_error = std::move(written.error());
      return false;
    }
    on_chunk(chunk.size(), progress.total);
    return true;
  };
  auto request = net::Request::get(update.url);
  request.max_body_bytes(options_.max_package_bytes);
  auto head = http_.stream(ctx, request, sink);
  // Tested before the stream's own result, which could otherwise hide the disk error that made the
  // sink stop.
  if (write_error) return fail(std::move(*write_error));
  if (!head && head.error().kind == net::Error::Kind::TooLarge) {
    return fail(texts::package_too_large(options_.max_package_bytes));
  }
  if (!head && head.error().kind == net::Error::Kind::UnsupportedProtocol)
    return fail(texts::insecure_download());  // redirected to plain http
  if (!head) return fail(net::display(head.error()));
  if (!head->is_success()) return fail(net::display(net::status_error(*head)));

  // Nothing takes the program's place before its signature and version check out.
  auto comment = minisign::verify(key_, *signature, hasher.finish());
  if (!comment) return fail(std::move(comment.error()));
  // The version comes from the comment that verify returned, not from the manifest. A package
  // signed for 1.0.0 but offered as 2.0.0 is refused although its bytes match; the comparison is
  // exact text.
  const auto signed_for = minisign::signed_version(*comment);
  if (!signed_for) return fail(texts::signature_without_version());
  if (*signed_for != update.info.version) {
    return fail(texts::signature_other_version(*signed_for, update.info.version));
  }
  return staged->commit();
}

namespace {

// The updater of the configured service.
Result<Updater, std::string> updater_for(const UpdateSettings& settings, const json::Value* section,
                                         const MechanismOptions& options) {
  auto base = resolve_cloud_base(settings.cloud_base_url);
  if (!base) return fail(std::move(base.error()));
  return Updater::build(*base, section, settings, options);
}

}  // namespace

// Errors from updater_for are already complete user texts and pass through unchanged, while those
// from check are bare reasons and get wrapped.
Result<std::optional<AppUpdateInfo>, std::string> check_app_update(
    const sync::Context& ctx, const UpdateSettings& settings, const json::Value* section,
    const MechanismOptions& options) {
  auto updater = updater_for(settings, section, options);
  if (!updater) return fail(std::move(updater.error()));
  auto update = updater->check(ctx);
  if (!update) return fail(texts::check_failed(update.error()));
  if (!*update) return std::optional<AppUpdateInfo>();
  // Only the displayable part leaves; the package URL and signature are dropped, which is why
  // installing has to check again.
  return std::optional<AppUpdateInfo>(std::move((*update)->info));
}

// Runs its own check instead of taking an earlier result, so it installs what the service offers
// now, which may differ from what the user was shown.
Result<void, std::string> install_app_update(const sync::Context& ctx,
                                             const UpdateSettings& settings,
                                             const json::Value* section,
                                             const ProgressCallback& on_progress,
                                             const RestartHook& restart,
                                             const MechanismOptions& options) {
  auto updater = updater_for(settings, section, options);
  if (!updater) return fail(std::move(updater.error()));
  auto update = updater->check(ctx);
  if (!update) return fail(texts::check_failed(update.error()));
  if (!*update) return fail(texts::already_current());
  auto installed = updater->download_and_install(
      ctx, **update, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        on_progress(Progress{Progress::Phase::Downloading, chunk, total});
      });
  if (!installed) return fail(texts::install_failed(installed.error()));
  // Reported after commit has succeeded, so the new file is already in place when the restart hook
  // runs.
  on_progress(Progress{Progress::Phase::Installing, 0, std::nullopt});
  restart();
  return {};
}

}  // namespace kestrival::shell::updater
