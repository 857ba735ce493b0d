// The result of one transcription: kept beside each WAV recording as its JSON sidecar and sent
// inside every item of the recordings list.
//
// JSON form: text, seconds, elapsed_ms, status, model, updated, then `error` only when present.
// `text` and `status` are required when read; the positional form is read as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"

namespace kestrival::asr {

struct TranscriptRecord {
  std::string text;      // trimmed; empty when nothing was recognised
  double seconds = 0.0;  // recording length, three decimals
  std::uint64_t elapsed_ms = 0;
  std::string
      status;  // "not_started", "queued", "processing", "done", "empty", "failed", "delegated"
  std::string model;    // what produced it
  std::string updated;  // RFC 3339 UTC with "+00:00"; empty when never transcribed
  std::optional<std::string> error;

  // Empty texts, zeros, status "not_started", no error.
  static TranscriptRecord not_started();

  bool operator==(const TranscriptRecord&) const = default;
};

[[nodiscard]] json::Status read_json(json::Input in, TranscriptRecord& out);
void write_json(json::Writer& w, const TranscriptRecord& record);

}  // namespace kestrival::asr
