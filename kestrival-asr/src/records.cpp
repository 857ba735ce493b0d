/*
 * Builds the record of a finished transcription, along with the millisecond count such a record
 * carries.
 */
#include "records.hpp"

#include <algorithm>
#include <chrono>

#include "kestrival/asr/wav_check.hpp"
#include "kestrival/base/time.hpp"

namespace kestrival::asr {

std::uint64_t whole_ms(sync::Clock::duration d) {
  // The cast drops fractions, so 1.9 ms gives 1. The clamp must come before the conversion to
  // unsigned, where -3 would become an enormous number.
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

TranscriptRecord finished_record(std::string text, double seconds, std::uint64_t elapsed_ms,
                                 std::string status, std::string model) {
  return TranscriptRecord{.text = std::move(text),
                          .seconds = round_seconds(seconds),
                          .elapsed_ms = elapsed_ms,
                          .status = std::move(status),
                          .model = std::move(model),
                          .updated = time::now_rfc3339_utc(),
                          .error = std::nullopt};
}

}  // namespace kestrival::asr
