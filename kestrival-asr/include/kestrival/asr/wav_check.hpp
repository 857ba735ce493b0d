// The check every recording passes before it is transcribed, with the silence gate.
#pragma once

#include <filesystem>
#include <string_view>

#include "kestrival/asr/error.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::asr {

struct WavCheck {
  double seconds = 0.0;  // samples / 16000, unrounded
  bool silent = false;   // RMS of all samples below 0.0005 of full scale
  bool operator==(const WavCheck&) const = default;
};

// Blocking (streams the file through a small buffer): a RIFF/WAVE file declaring 16000 Hz, one
// channel and 16 bits, with 1 to 960 000 samples (60 s). The whole file is read before the
// length limit applies. Every refusal is AsrError::InvalidWav.
[[nodiscard]] Result<WavCheck, AsrError> check_wav_and_silence(const std::filesystem::path& wav);
// The same check of a file already read whole, with the same verdicts and texts.
[[nodiscard]] Result<WavCheck, AsrError> check_wav_contents(std::string_view contents);

// Three decimals, halves away from zero.
double round_seconds(double seconds);

}  // namespace kestrival::asr
