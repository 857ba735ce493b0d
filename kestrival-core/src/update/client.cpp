/*
 * Talks to the update service over HTTP: it asks about firmware, checks whether this app version
 * is still supported, and posts reports. The two queries follow the same path, from exchange
 * through status and body checks to JSON decoding, and turn each failure into a message text.
 * Reports go through post_report and return nothing, so a failed one cannot affect the caller. The
 * base URL is cleaned once in create, and the requests append fixed paths to it.
 */
#include "kestrival/core/update/client.hpp"

#include <utility>
#include <vector>

#include "exchange.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/core/app_version.hpp"
#include "kestrival/core/update/encoding.hpp"
#include "texts.hpp"

namespace kestrival::core::update {
namespace {

constexpr std::string_view kLogTarget = "kestrival_core::update";
constexpr std::string_view kFirmwareCheckPath = "/v1/firmware/check";
constexpr std::string_view kPolicyPath = "/v1/app/policy";
constexpr std::string_view kOtaReportPath = "/v1/telemetry/ota";
constexpr std::string_view kInstallReportPath = "/v1/telemetry/install";
// Error bodies are quoted to the user; a page of HTML must not fill the notice.
constexpr std::size_t kQuotedBodyBytes = 200;
// The most of one of the service's texts that reaches the user, as much as a log entry keeps.
constexpr std::size_t kShownTextBytes = 4096;

std::string shown(std::string text) {
  return text::cut_with_ellipsis(std::move(text), kShownTextBytes);
}

bool blank(std::string_view value) {
  return text::trim(value).empty();
}

// Product and channel are always sent; the other parameters are left out when absent or blank, so
// the service never sees an empty one. With product "a", channel "beta", hw_rev "2" and the rest
// blank, the query is "product=a&channel=beta&hw_rev=2". Values are encoded, but the base is used
// as given.
std::string firmware_check_url(std::string_view base, std::string_view product,
                               std::string_view channel, std::optional<std::string_view> current,
                               std::optional<std::string_view> hw_rev,
                               std::string_view install_id) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs = {{"product", product},
                                                                      {"channel", channel}};
  if (current && !blank(*current)) pairs.emplace_back("current", *current);
  if (hw_rev && !blank(*hw_rev)) pairs.emplace_back("hw_rev", *hw_rev);
  if (!blank(install_id)) pairs.emplace_back("install_id", install_id);
  std::string url = std::string(base) + std::string(kFirmwareCheckPath) + "?";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) url += '&';
    url += pairs[i].first;
    url += '=';
    url += urlencode(pairs[i].second);
  }
  return url;
}

template <class T>
Result<T, std::string> decode(const std::string& body) {
  auto read = json::read_text<T>(body);
  // The parser's own error is dropped in favour of one fixed text, which callers wrap in their
  // message.
  if (!read) return fail(std::string(texts::body_not_decoded()));
  return std::move(*read);
}

}  // namespace

std::string user_agent() {
  return "kestrival-client/" + std::string(kAppVersion);
}

Result<UpdateClient, std::string> UpdateClient::create(std::string_view base_url,
                                                       UpdateTimings timings) {
  std::string_view base = text::trim(base_url);
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  if (base.empty()) return fail(texts::empty_base());
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    return fail(texts::bad_scheme(base));
  }
  net::ClientOptions options;
  options.timeout = timings.request_timeout;
  options.user_agent = user_agent();
  auto http = net::HttpClient::build(std::move(options));
  if (!http) return fail(texts::client_not_built(net::display(http.error())));
  return UpdateClient(std::string(base), std::move(*http));
}

// Returns the decoded answer, or a message that tells apart an unreachable service, an error
// status and an unreadable reply.
Result<FirmwareCheckResponse, std::string> UpdateClient::check_firmware(
    const sync::Context& ctx, std::string_view product, std::string_view channel,
    std::optional<std::string_view> current, std::optional<std::string_view> hw_rev,
    std::string_view install_id) const {
  auto request =
      net::Request::get(firmware_check_url(base_, product, channel, current, hw_rev, install_id));
  request.max_body_bytes(kMaxReplyBytes);
  auto reply = detail::exchange(http_, ctx, request);
  if (!reply) return fail(texts::service_unreachable(net::display(reply.error())));
  // The status is checked before the body, so an error reply whose body could not be read still
  // reports its status, with an empty quote. The body may not be valid UTF-8 and is repaired
  // before it is cut.
  if (!reply->head.is_success()) {
    const std::string body = text::lossy_utf8(reply->body.value_or(std::string()));
    return fail(texts::service_status(reply->head.status, truncate(body, kQuotedBodyBytes)));
  }
  if (!reply->body) return fail(texts::reply_unreadable(net::display(reply->body.error())));
  auto response = decode<FirmwareCheckResponse>(*reply->body);
  if (!response) return fail(texts::reply_unreadable(response.error()));
  response->notes = shown(std::move(response->notes));
  response->message = shown(std::move(response->message));
  return std::move(*response);
}

// Succeeds only when a policy was fetched, decoded and does not demand an update. Any failure on
// the way is returned as an error too, so being offline does not count as supported. The decision
// is the service's, based on the version sent; min_supported only fills the message.
Result<void, std::string> UpdateClient::require_supported_app(const sync::Context& ctx,
                                                              std::string_view channel) const {
  auto request = net::Request::get(base_ + std::string(kPolicyPath));
  request.query("current", kAppVersion).query("channel", channel).max_body_bytes(kMaxReplyBytes);
  auto reply = detail::exchange(http_, ctx, request);
  if (!reply) return fail(texts::policy_unreachable(net::display(reply.error())));
  if (auto status = net::error_for_status(reply->head); !status) {
    return fail(texts::policy_unreachable(net::display(status.error())));
  }
  if (!reply->body) return fail(texts::policy_unreadable(net::display(reply->body.error())));
  auto policy = decode<Policy>(*reply->body);
  if (!policy) return fail(texts::policy_unreadable(policy.error()));
  if (policy->update_required) return fail(texts::app_too_old(shown(policy->min_supported)));
  return {};
}

void UpdateClient::report_ota(const sync::Context& ctx, std::string_view install_id,
                              std::string_view product,
                              std::optional<std::string_view> from_version,
                              std::optional<std::string_view> to_version, std::string_view result,
                              std::optional<std::string_view> error,
                              std::uint64_t duration_ms) const {
  // The name before "::" is looked up among namespaces and types only, so it does not clash with
  // this method. The values are positional and must follow the order of the payload's fields.
  // Absent versions and an absent error are sent as empty strings, the same as empty ones.
  const report_ota::Payload payload{
      std::string(install_id),
      std::string(product),
      std::string(from_version.value_or("")),
      std::string(to_version.value_or("")),
      std::string(result),
      std::string(error.value_or("")),
      duration_ms,
  };
  post_report(ctx, kOtaReportPath, json::to_text(payload), true);
}

void UpdateClient::report_install(const sync::Context& ctx, std::string_view install_id) const {
  // Passes false, so a failed install report leaves no log entry from here.
  post_report(ctx, kInstallReportPath, json::to_text(report_install::for_this_build(install_id)),
              false);
}

// Sends one report and gives up on failure: there is no retry here, and the error goes at most to
// the debug log.
void UpdateClient::post_report(const sync::Context& ctx, std::string_view path, std::string body,
                               bool log_failure) const {
  auto request = net::Request::post(base_ + std::string(path));
  request.json(std::move(body));
  net::BodySink sink;
  // The head is ignored as well, so this callback does not look at the response status.
  sink.on_head = [](const net::ResponseHead&) { return false; };  // the reply is never read
  auto sent = http_.stream(ctx, request, sink);
  if (!sent && log_failure) {
    log::debug(kLogTarget, "{}", texts::ota_report_failed(net::display(sent.error())));
  }
}

}  // namespace kestrival::core::update
