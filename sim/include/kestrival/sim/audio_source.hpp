// What the simulated mouse says: PCM from a WAV file or a generated signal, encoded with
// liblc3's encoder into the mouse's frames (mono, 16 kHz, 10 ms, 40 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::sim {

inline constexpr int kSampleRateHz = 16000;
inline constexpr std::size_t kFrameSamples = 160;
inline constexpr std::size_t kFrameBytes = 40;

using Lc3Frame = std::array<std::uint8_t, kFrameBytes>;

// A sine of `hz` over `frame_count` frames.
[[nodiscard]] std::vector<std::int16_t> tone(double hz, std::size_t frame_count,
                                             std::int16_t amplitude = 8000);

// The longest WAV file read_wav takes: some five minutes of audio.
inline constexpr std::uint64_t kMaxWavBytes = 10 * 1024 * 1024;

// The samples of a regular WAV file of at most kMaxWavBytes holding 16-bit PCM, mono, 16000 Hz;
// the error names what is wrong (also for a folder, a FIFO or a device, none of them read).
[[nodiscard]] Result<std::vector<std::int16_t>, std::string> read_wav(
    const std::filesystem::path& path);

// One frame per 160 samples; a short last block is padded with silence. Empty input: no frames.
[[nodiscard]] std::vector<Lc3Frame> encode_lc3(std::span<const std::int16_t> pcm);

}  // namespace kestrival::sim
