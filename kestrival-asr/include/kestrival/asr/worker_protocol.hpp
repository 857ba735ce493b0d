// The worker protocol's records on the client side: request lines, the reply record and the PCM
// text of stream requests.
//
// Requests are JSON objects with `cmd`:
//   {"cmd":"wav","wav":PATH}                               recognise a whole 16 kHz mono file
//   {"cmd":"stream_start","session":N}                     open a streaming session
//   {"cmd":"stream_push","decode":true,"pcm_b64":B,"session":N}   append, return a partial text
//   {"cmd":"stream_finish","pcm_b64":B,"session":N}        append the tail, return the final text
//   {"cmd":"stream_cancel","session":N}                    drop the streaming state
// On the wire a request is compact JSON with its keys in ascending byte order and one line feed.
// A reply is one JSON line; the worker's first line is {"ready": true}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "kestrival/base/json.hpp"

namespace kestrival::asr {

// One reply. Absent keys: text "", silent false, elapsed_ms 0, no error; `ok` is required. The
// positional form (the five values in this order) is read as well.
struct WorkerResp {
  bool ok = false;
  std::string text;  // already trimmed by the worker
  bool silent = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> error;  // when `ok` is false

  bool operator==(const WorkerResp&) const = default;
};

[[nodiscard]] json::Status read_json(json::Input in, WorkerResp& out);

// Samples as two bytes each, low byte first, in standard base64 with padding: 4 * ceil(2n / 3)
// characters; no samples give "".
std::string pcm_i16_to_b64(std::span<const std::int16_t> samples);

// The request line: compact, keys sorted by bytes, UTF-8 as is, ending in "\n".
std::string request_line(const json::Value& request);

json::Value wav_request(const std::filesystem::path& wav);
json::Value stream_start_request(std::uint64_t session);
// `decode` is always true: the engine wants a partial text for every chunk.
json::Value stream_push_request(std::uint64_t session, std::string pcm_b64);
json::Value stream_finish_request(std::uint64_t session, std::string pcm_b64);
json::Value stream_cancel_request(std::uint64_t session);

}  // namespace kestrival::asr
