// LC3 test audio: signals generated in the test and encoded by liblc3's own encoder in the
// mouse's format (mono, 16 kHz, 10 ms frames of 40 bytes), and a measure of how closely decoded
// audio follows its source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrival::testkit {

inline constexpr std::size_t kLc3ToneFrameBytes = 40;
inline constexpr std::size_t kLc3ToneFrameSamples = 160;
inline constexpr int kLc3ToneSampleRateHz = 16000;

using Lc3ToneFrame = std::array<std::uint8_t, kLc3ToneFrameBytes>;

// A linear sweep from `start_hz` to `end_hz` over `frame_count` frames at 16 kHz. A sweep never
// repeats itself, so audio shifted by any number of frames no longer correlates with it.
[[nodiscard]] std::vector<std::int16_t> sweep_signal(double start_hz, double end_hz,
                                                     std::size_t frame_count,
                                                     std::int16_t amplitude = 8000);

// The signal as 40-byte LC3 frames, one per 160 samples (a short last frame is zero-padded).
[[nodiscard]] std::vector<Lc3ToneFrame> encode_lc3_frames(std::span<const std::int16_t> pcm);

// liblc3's algorithmic delay: decoded sample n + delay follows source sample n.
[[nodiscard]] std::size_t lc3_delay_samples();

// Pearson correlation of `source[i]` with `decoded[i + lc3_delay_samples()]` for i in
// [first, last); 0 when the range is empty or either side is silent.
[[nodiscard]] double lc3_correlation(std::span<const std::int16_t> source,
                                     std::span<const std::int16_t> decoded, std::size_t first,
                                     std::size_t last);

}  // namespace kestrival::testkit
