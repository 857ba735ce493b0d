// The request to an OpenAI-compatible transcription service: one multipart POST of the WAV
// file and the model name, with the API key as a bearer token when one is set.
#include <fmt/core.h>

#include <system_error>

#include "kestrival/asr/runner.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/net/error.hpp"
#include "kestrival/net/status.hpp"
#include "paths.hpp"
#include "records.hpp"

namespace kestrival::asr {
namespace {

// The public API's host: with it, an empty key can only fail, so nothing is sent.
constexpr std::string_view kPublicApiHost = "api.openai.com";
static_assert(kDefaultCloudBaseUrl.find(kPublicApiHost) != std::string_view::npos);

constexpr std::string_view kRequestPath = "/audio/transcriptions";
constexpr std::string_view kFallbackFileName = "audio.wav";
constexpr std::string_view kContentType = "audio/wav";
// Far above a 60 s recording (1 920 044 bytes), so only a file that is not one is refused.
constexpr std::uint64_t kMaxUploadBytes = 64ull * 1024 * 1024;
// The transcript of the longest recording is a few KiB: a reply beyond this is refused rather
// than carried into the log, the HUD and the transcript cache.
constexpr std::uint64_t kMaxReplyBytes = 1024 * 1024;

struct OpenAiResp {
  std::string text;
};

json::Status read_json(json::Input in, OpenAiResp& out) {
  return json::ObjectReader(in, "struct OpenAiResp")
      .with_default("text", out.text, std::string())
      .finish();
}

std::error_code to_error_code(const fs::FsError& error) {
  switch (error.kind) {
    case fs::FsError::Kind::Os:
      return {error.os_code, std::system_category()};
    case fs::FsError::Kind::NotRegularFile:
      return std::make_error_code(std::errc::invalid_argument);
    case fs::FsError::Kind::TooLarge:
      return std::make_error_code(std::errc::file_too_large);
    case fs::FsError::Kind::UnsafeName:
    case fs::FsError::Kind::NoHome:
      return std::make_error_code(std::errc::io_error);
  }
  std::abort();
}

std::string upload_name(const std::filesystem::path& wav) {
  const std::string name = wav.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return std::string(kFallbackFileName);
  return name;
}

std::string request_url(std::string_view base) {
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  return std::string(base) + std::string(kRequestPath);
}

// An oversized error reply still names its status.
std::string reply_failure(const net::Error& error) {
  if (error.kind == net::Error::Kind::TooLarge && (error.status < 200 || error.status > 299)) {
    return fmt::format("HTTP {}: {}", net::status_text(error.status), net::display(error));
  }
  return net::display(error);
}

// The failure of a request that needs a key and has none.
std::optional<AsrError> refused_without_key(const AsrConfig& settings) {
  if (!text::trim(settings.cloud_api_key).empty() ||
      settings.cloud_base_url.find(kPublicApiHost) == std::string::npos)
    return std::nullopt;
  return AsrError::cloud("请先在设置中填写云端 API Key");
}

}  // namespace

Result<std::string, AsrError> AsrRunner::read_upload(const std::filesystem::path& wav) {
  auto read = fs::read_text_file_bounded(wav, kMaxUploadBytes);
  if (!read) return fail(AsrError::io_error(to_error_code(read.error())));
  return std::move(*read);
}

Result<TranscriptRecord, AsrError> AsrRunner::transcribe_cloud(const sync::Context& ctx,
                                                               const AsrConfig& settings,
                                                               const std::filesystem::path& wav,
                                                               double seconds,
                                                               std::string contents) {
  if (auto refusal = refused_without_key(settings)) return fail(std::move(*refusal));
  const auto started = ctx.clock().now();
  if (contents.empty()) {
    auto read = pool_.spawn_blocking([wav] { return read_upload(wav); }).wait(ctx);
    if (!read) return fail(AsrError::io_error(std::make_error_code(std::errc::io_error)));
    if (!*read) return fail(std::move(read->error()));
    contents = std::move(**read);
  }
  return upload(ctx, settings, wav, std::move(contents), seconds, started);
}

Result<TranscriptRecord, AsrError> AsrRunner::upload(const sync::Context& ctx,
                                                     const AsrConfig& settings,
                                                     const std::filesystem::path& wav,
                                                     std::string contents, double seconds,
                                                     sync::Clock::time_point started) {
  const std::string_view key = text::trim(settings.cloud_api_key);
  net::Form form;
  form.file("file", std::move(contents), upload_name(wav), std::string(kContentType))
      .text("model", settings.cloud_model);
  auto request = net::Request::post(request_url(settings.cloud_base_url));
  request.multipart(std::move(form));
  if (!key.empty()) request.bearer_auth(key);
  request.max_body_bytes(kMaxReplyBytes);

  const auto client = cloud_client();
  if (!client) return fail(AsrError::cloud(reply_failure(client.error())));
  auto reply = (*client)->send(ctx, request);
  if (!reply) return fail(AsrError::cloud(reply_failure(reply.error())));
  if (!reply->head.is_success()) {
    return fail(AsrError::cloud(
        fmt::format("HTTP {}: {}", net::status_text(reply->status()), lossy_text(reply->body))));
  }
  auto body = json::read_text<OpenAiResp>(reply->body);
  if (!body) {
    return fail(
        AsrError::cloud(fmt::format("error decoding response body for url ({}): {}",
                                    net::shown_url(reply->head.url), body.error().display())));
  }
  std::string text(text::trim(body->text));
  const bool empty = text.empty();
  return finished_record(std::move(text), seconds, whole_ms(ctx.clock().now() - started),
                         empty ? "empty" : "done", settings.cloud_model);
}

}  // namespace kestrival::asr
