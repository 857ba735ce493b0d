// Playback: one WeChat dictation's audio between the 16 kHz input and the device's render calls.
//
// push_samples resamples 16 kHz input to the device rate by linear interpolation: each input
// sample ends an interval that starts at the previous one, and output samples fall at the
// fractions phase / device_rate of that interval (at 48 kHz three per input sample, at 0, 1/3 and
// 2/3; at 16 kHz the input one sample late, the first played twice; below 16 kHz some input
// samples yield none). The phase and the previous sample carry over, so chunk boundaries leave no
// trace. fill_buffer is the render callback's body: silence before the start gate, else the
// queue's oldest samples, one per frame, written to every channel of the frame.
//
// Every function here works on a Playback whose SharedPlayback mutex the caller holds. No other
// lock may be taken while it is held. fill_buffer allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/platform/audio_out.hpp"

namespace kestrival::core::wechat {

// The rate of the engine's PCM chunks, in Hz.
inline constexpr std::uint32_t input_rate_hz = 16000;

// Mono samples, oldest first, in a ring that doubles when full. pop_front never allocates.
class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity);

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::size_t capacity() const { return ring_.size(); }
  void push_back(float sample);
  // The oldest sample, removed; the queue must not be empty.
  float pop_front();

 private:
  void grow();

  std::vector<float> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct Playback {
  // `device_rate` (Hz) must not be 0. The queue holds one second at that rate before it grows;
  // `start_gate` and `played_until` are both `created`.
  Playback(std::uint32_t device_rate, sync::Clock::time_point created);

  SampleQueue queue;                     // mono samples at the device rate
  std::optional<std::string> error;      // the latest stream failure's text
  std::optional<float> last_input;       // the previous input sample, for the interpolation
  sync::Clock::time_point start_gate;    // silence is played before this instant
  sync::Clock::time_point played_until;  // when the last sample taken will have been heard
  std::uint32_t phase = 0;               // +16000 per output sample, -device_rate per input sample
  std::uint32_t device_rate;
};

// The Playback shared by a session and its stream's callbacks, behind one plain mutex.
struct SharedPlayback {
  SharedPlayback(std::uint32_t device_rate, sync::Clock::time_point created)
      : state(device_rate, created) {}

  std::mutex mutex;
  Playback state;  // guarded by `mutex`
};

// Queues `samples` (16 kHz) resampled to the device rate. Fails with a copy of `error` when one
// is set, and with "虚拟音频设备未及时接收鼠标音频" when the chunk would bring the queue beyond
// three seconds at the device rate; a failed push queues nothing.
[[nodiscard]] Result<void, std::string> push_samples(Playback& playback,
                                                     std::span<const std::int16_t> samples);

// Fills `out` (frames of `channels` samples; a shorter last frame is filled the same way) at
// `now`. When a frame took a sample from the queue, `played_until` becomes now + the time stamp's
// playback lead (none if negative) + the last such frame's number (from 1) / device_rate.
// A `channels` of 0 writes silence.
template <class T>
void fill_buffer(Playback& playback, std::span<T> out, std::size_t channels,
                 const platform::audio_out::OutputTimestamp& timestamp,
                 sync::Clock::time_point now);

// A f32 sample in the stream's type: f32 unchanged; i16 as v * 32768 clamped to the type's range
// and truncated towards zero; i32 as v * 2^31 truncated and saturated. NaN becomes 0.
template <class T>
[[nodiscard]] T from_f32(float value);

// The error callback's body: `error` = "虚拟音频设备中断：{message}", replacing any earlier text.
void record_stream_failure(Playback& playback, std::string text);
// The text record_stream_failure stores; built before the lock is taken.
[[nodiscard]] std::string stream_failure_text(std::string_view message);

}  // namespace kestrival::core::wechat
