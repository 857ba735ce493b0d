// Building the transcript of a finished transcription.
#pragma once

#include <cstdint>
#include <string>

#include "kestrival/asr/transcript.hpp"
#include "kestrival/base/sync/clock.hpp"

namespace kestrival::asr {

// Whole milliseconds, fractions dropped; a negative span counts as 0.
std::uint64_t whole_ms(sync::Clock::duration d);

// A transcript stamped now (UTC), with the length rounded to three decimals and no error.
TranscriptRecord finished_record(std::string text, double seconds, std::uint64_t elapsed_ms,
                                 std::string status, std::string model);

}  // namespace kestrival::asr
