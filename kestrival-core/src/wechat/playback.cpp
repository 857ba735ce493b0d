/*
 * Resamples 16-bit input to the device rate, queues it as floats and hands it to the device in its
 * own sample format. push_samples fills the queue and fill_buffer empties it, both working on one
 * Playback; neither locks, so callers must hold the lock around that state.
 */
#include "kestrival/core/wechat/playback.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "texts.hpp"

namespace kestrival::core::wechat {

// At least one slot, since indexes are taken modulo the size and doubling zero would never grow
// the ring.
SampleQueue::SampleQueue(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

void SampleQueue::push_back(float sample) {
  if (size_ == ring_.size()) grow();
  ring_[(head_ + size_) % ring_.size()] = sample;
  ++size_;
}

// Call only with samples queued, as fill_buffer does by popping at most size() of them.
float SampleQueue::pop_front() {
  const float sample = ring_[head_];
  if (++head_ == ring_.size()) head_ = 0;
  --size_;
  return sample;
}

// Copies the samples oldest first so that head_ can restart at 0: with four slots and head_ at 3,
// slots 3, 0, 1, 2 become 0 to 3.
void SampleQueue::grow() {
  std::vector<float> bigger(ring_.size() * 2);
  for (std::size_t i = 0; i < size_; ++i)
    bigger[i] = ring_[(head_ + i) % ring_.size()];
  ring_.swap(bigger);
  head_ = 0;
}

Playback::Playback(std::uint32_t rate, sync::Clock::time_point created)
    : queue(rate), start_gate(created), played_until(created), device_rate(rate) {}

Result<void, std::string> push_samples(Playback& playback, std::span<const std::int16_t> samples) {
  if (playback.error) return fail(*playback.error);
  const std::uint64_t rate = playback.device_rate;
  const std::uint64_t added = static_cast<std::uint64_t>(samples.size()) * rate / input_rate_hz;
  // Caps the queue at three seconds of device time. Checked before any sample is taken, so a
  // refused push leaves the state unchanged.
  if (playback.queue.size() + added > 3 * rate) return fail(texts::queue_overflow());

  const float rate_f = static_cast<float>(playback.device_rate);
  for (const std::int16_t sample : samples) {
    const float x = static_cast<float>(sample) * (1.0f / 32768.0f);
    const float prev = playback.last_input.value_or(x);
    playback.last_input = x;
    // One input sample spans device_rate units of phase, one output sample input_rate_hz. At a
    // device rate three times the input rate, the fractions are 0, 1/3 and 2/3.
    while (playback.phase < playback.device_rate) {
      const float fraction = static_cast<float>(playback.phase) / rate_f;
      playback.queue.push_back(prev + fraction * (x - prev));
      playback.phase += input_rate_hz;
    }
    // The remainder carries over, also between pushes, so uneven rates do not drift.
    playback.phase -= playback.device_rate;
  }
  return {};
}

template <>
float from_f32<float>(float value) {
  return value;
}

template <>
std::int16_t from_f32<std::int16_t>(float value) {
  const float scaled = std::clamp(value * 32768.0f, -32768.0f, 32767.0f);
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(scaled);
}

template <>
std::int32_t from_f32<std::int32_t>(float value) {
  const float scaled = value * 2147483648.0f;
  // NaN would pass both range checks below, and casting it would be undefined.
  if (std::isnan(scaled)) return 0;
  // 2^31 is the first float above the type's range; -2^31 is its lowest value.
  if (scaled >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

template <class T>
void fill_buffer(Playback& playback, std::span<T> out, std::size_t channels,
                 const platform::audio_out::OutputTimestamp& timestamp,
                 sync::Clock::time_point now) {
  if (channels == 0) {
    std::fill(out.begin(), out.end(), T{});
    return;
  }
  // Frames are numbered from 1; the queue feeds the first ones, silence fills the rest.
  const std::size_t frames = (out.size() + channels - 1) / channels;
  // Before the gate opens nothing is popped, so early samples wait in the queue.
  const std::size_t last_played =
      now < playback.start_gate ? 0 : std::min(frames, playback.queue.size());
  for (std::size_t frame = 0; frame < last_played; ++frame) {
    const T sample = from_f32<T>(playback.queue.pop_front());
    const std::size_t start = frame * channels;
    const std::size_t end = std::min(start + channels, out.size());
    for (std::size_t i = start; i < end; ++i)
      out[i] = sample;
  }
  // Five slots with two channels make three frames, so 3 * 2 is cut to 5.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(std::min(last_played * channels, out.size())),
            out.end(), T{});
  // A buffer of pure silence must not push played_until forward, or a drain could keep waiting.
  if (last_played == 0) return;
  const auto lead = std::max(timestamp.playback - timestamp.callback, std::chrono::nanoseconds(0));
  const std::chrono::duration<double> heard(static_cast<double>(last_played) /
                                            static_cast<double>(playback.device_rate));
  // With 480 frames at 48000 Hz and a 10 ms lead, the last sample has been heard 20 ms from now.
  playback.played_until = now + std::chrono::duration_cast<sync::Clock::duration>(lead) +
                          std::chrono::round<sync::Clock::duration>(heard);
}

template void fill_buffer<std::int16_t>(Playback&, std::span<std::int16_t>, std::size_t,
                                        const platform::audio_out::OutputTimestamp&,
                                        sync::Clock::time_point);
template void fill_buffer<std::int32_t>(Playback&, std::span<std::int32_t>, std::size_t,
                                        const platform::audio_out::OutputTimestamp&,
                                        sync::Clock::time_point);
template void fill_buffer<float>(Playback&, std::span<float>, std::size_t,
                                 const platform::audio_out::OutputTimestamp&,
                                 sync::Clock::time_point);

// Nothing here clears the error, so later pushes fail with this text.
void record_stream_failure(Playback& playback, std::string text) {
  playback.error = std::move(text);
}

std::string stream_failure_text(std::string_view message) {
  return texts::device_interrupted(message);
}

}  // namespace kestrival::core::wechat
