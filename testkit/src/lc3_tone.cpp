/*
 * Makes a frequency sweep, encodes it to LC3 in 10 ms frames, and scores how closely decoded audio
 * follows its source. The score shifts the decoded signal by the codec's delay, so both signals
 * are passed in from their first sample.
 */
#include "kestrival/testkit/lc3_tone.hpp"

#include <lc3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace kestrival::testkit {
namespace {

constexpr int kFrameUs = 10000;

}  // namespace

std::vector<std::int16_t> sweep_signal(double start_hz, double end_hz, std::size_t frame_count,
                                       std::int16_t amplitude) {
  const std::size_t samples = frame_count * kLc3ToneFrameSamples;
  const double duration_s = static_cast<double>(samples) / kLc3ToneSampleRateHz;
  const double rate = (end_hz - start_hz) / duration_s;  // Hz per second
  std::vector<std::int16_t> out(samples);
  for (std::size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / kLc3ToneSampleRateHz;
    // The phase is the integral of the frequency start_hz + rate * t, hence the half: from 100 to
    // 300 Hz over 1 s, rate is 200 and t = 1 gives 200 cycles.
    const double phase = 2 * std::numbers::pi * (start_hz * t + rate * t * t / 2);
    out[n] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)));
  }
  return out;
}

std::vector<Lc3ToneFrame> encode_lc3_frames(std::span<const std::int16_t> pcm) {
  const unsigned size = lc3_encoder_size(kFrameUs, kLc3ToneSampleRateHz);
  // The encoder lives inside this memory, so the buffer must outlast the encode calls. Rounding up
  // to 64-bit words keeps it aligned: 17 bytes take 3 words.
  auto memory = std::make_unique<std::uint64_t[]>((size + 7) / 8);
  lc3_encoder_t encoder = lc3_setup_encoder(kFrameUs, kLc3ToneSampleRateHz, 0, memory.get());
  if (encoder == nullptr) throw std::runtime_error("liblc3 refused the encoder set-up");
  std::vector<Lc3ToneFrame> frames;
  for (std::size_t first = 0; first < pcm.size(); first += kLc3ToneFrameSamples) {
    // Starts as zeros, so a short tail is padded to a full frame.
    std::array<std::int16_t, kLc3ToneFrameSamples> block{};
    const auto count = std::min(kLc3ToneFrameSamples, pcm.size() - first);
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(first), count, block.begin());
    Lc3ToneFrame frame{};
    if (lc3_encode(encoder, LC3_PCM_FORMAT_S16, block.data(), 1,
                   static_cast<int>(kLc3ToneFrameBytes), frame.data()) != 0) {
      throw std::runtime_error("liblc3 failed to encode a frame");
    }
    frames.push_back(frame);
  }
  return frames;
}

std::size_t lc3_delay_samples() {
  return static_cast<std::size_t>(::lc3_delay_samples(kFrameUs, kLc3ToneSampleRateHz));
}

double lc3_correlation(std::span<const std::int16_t> source, std::span<const std::int16_t> decoded,
                       std::size_t first, std::size_t last) {
  const std::size_t delay = lc3_delay_samples();
  // Clips the range so that source[i] and decoded[i + delay] both exist: 1000 decoded samples with
  // a delay of 120 keep i below 880. The comparison guards the unsigned subtraction, which would
  // wrap.
  last = std::min({last, source.size(), decoded.size() > delay ? decoded.size() - delay : 0});
  if (first >= last) return 0;
  double sum_x = 0, sum_y = 0, sum_xx = 0, sum_yy = 0, sum_xy = 0;
  for (std::size_t i = first; i < last; ++i) {
    const double x = source[i];
    const double y = decoded[i + delay];
    sum_x += x, sum_y += y, sum_xx += x * x, sum_yy += y * y, sum_xy += x * y;
  }
  const double n = static_cast<double>(last - first);
  const double cov = sum_xy - sum_x * sum_y / n;
  const double var_x = sum_xx - sum_x * sum_x / n;
  const double var_y = sum_yy - sum_y * sum_y / n;
  // A constant signal has no variance to divide by; it scores 0, as an empty range does.
  if (var_x <= 0 || var_y <= 0) return 0;
  return cov / std::sqrt(var_x * var_y);
}

}  // namespace kestrival::testkit
