/*
 * Builds the JSON requests for the recognition worker and reads its replies. Each builder returns
 * an object whose `cmd` names the command; request_line turns such an object into one line of
 * text, and read_json fills a WorkerResp from an answer. Stream audio travels inside the requests
 * as base64 text, of the kind pcm_i16_to_b64 makes.
 */
#include "kestrival/asr/worker_protocol.hpp"

#include "kestrival/base/crypto.hpp"
#include "paths.hpp"

namespace kestrival::asr {

// Only `ok` must be present: `{"ok":true}` reads as empty text, not silent, 0 ms and no error.
json::Status read_json(json::Input in, WorkerResp& out) {
  return json::ObjectReader(in, "struct WorkerResp")
      .required("ok", out.ok)
      .with_default("text", out.text, std::string())
      .with_default("silent", out.silent, false)
      .with_default("elapsed_ms", out.elapsed_ms, std::uint64_t{0})
      .with_default("error", out.error, std::nullopt)
      .finish();
}

std::string pcm_i16_to_b64(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    // Low byte first on any host: -2 becomes 0xFFFE and is stored as FE FF.
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return crypto::base64_encode(bytes);
}

std::string request_line(const json::Value& request) {
  // Sorted keys make the line independent of the order of the add calls.
  std::string line = json::to_string(request, {.layout = json::Layout::Compact, .sort_keys = true});
  line.push_back('\n');
  return line;
}

namespace {

json::Value request(std::string_view cmd, std::uint64_t session) {
  json::Value out = json::Value::object();
  out.add("cmd", cmd);
  out.add("session", session);
  return out;
}

}  // namespace

json::Value wav_request(const std::filesystem::path& wav) {
  json::Value out = json::Value::object();
  out.add("cmd", "wav");
  out.add("wav", display_text(wav));
  return out;
}

json::Value stream_start_request(std::uint64_t session) {
  return request("stream_start", session);
}

json::Value stream_push_request(std::uint64_t session, std::string pcm_b64) {
  json::Value out = request("stream_push", session);
  out.add("pcm_b64", std::move(pcm_b64));
  out.add("decode", true);
  return out;
}

json::Value stream_finish_request(std::uint64_t session, std::string pcm_b64) {
  json::Value out = request("stream_finish", session);
  out.add("pcm_b64", std::move(pcm_b64));
  return out;
}

json::Value stream_cancel_request(std::uint64_t session) {
  return request("stream_cancel", session);
}

}  // namespace kestrival::asr
