// WAV files for tests: the canonical 44-byte header over 16-bit little-endian samples, with the
// header fields open to change so that tests can build refused files too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrival::testkit {

struct WavHeader {
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
  std::uint16_t bits_per_sample = 16;
  std::uint16_t format_tag = 1;  // PCM
  // The data chunk's declared length; none: the bytes actually written.
  std::optional<std::uint32_t> data_bytes;
};

// RIFF/WAVE bytes: the header and the samples, two bytes each, low byte first.
std::string wav_bytes(std::span<const std::int16_t> samples, const WavHeader& header = {});
// Writes wav_bytes() to `path`.
void write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
               const WavHeader& header = {});

// `count` samples alternating +amplitude and -amplitude: a square wave whose RMS is `amplitude`.
std::vector<std::int16_t> square_wave(std::size_t count, std::int16_t amplitude);

// How many finished recordings (`*.wav`, not the `*.partial.wav` of one being written) `dir`
// holds; 0 when it cannot be listed.
[[nodiscard]] std::size_t finished_recordings(const std::filesystem::path& dir);

}  // namespace kestrival::testkit
