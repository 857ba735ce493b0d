/*
 * Follows microphone samples from 16 kHz integers to the buffers of an output device.
 * push_samples() resamples a chunk to the device rate and queues it as floats, and fill_buffer()
 * takes them out, converts them and copies them to the channels. Both work on one Playback, which
 * holds the queue, the resampler's position and last input, a stored stream failure, the start
 * gate and the time up to which sound has been played. Times are passed in, so no test waits or
 * reads a clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kestrival/core/wechat/playback.hpp"

namespace kestrival::core::wechat {
namespace {

using namespace std::chrono_literals;
using platform::audio_out::OutputTimestamp;
using time_point = sync::Clock::time_point;

// A fixed instant away from the clock's epoch, so a played_until left at zero would not pass for
// one that starts at t0.
const time_point t0{std::chrono::hours(1)};

// Empties the queue but leaves phase and last_input alone, so they can still be checked
// afterwards.
std::vector<float> drain(Playback& playback) {
  std::vector<float> out;
  while (!playback.queue.empty())
    out.push_back(playback.queue.pop_front());
  return out;
}

// Dividing by 32768, a power of two, is exact in float and maps -32768 to -1.0. The tests compare
// floats for equality, so they rely on that.
float f(std::int16_t s) {
  return static_cast<float>(s) / 32768.0f;
}

// Outputs run from the previous input towards the new one, so the sound comes one input late. The
// first input has no previous one and stands in for it.
TEST(WechatResampler, DeviceRatesGiveTheirShareOfOutputs) {
  const std::vector<std::int16_t> input = {3000, 6000, 9000, 12000};
  {
    SCOPED_TRACE("48 kHz: three outputs per input, at 0, 1/3 and 2/3 from the previous one");
    Playback p(48000, t0);
    ASSERT_TRUE(push_samples(p, input));
    // Equality is exact, so the terms keep the form previous + fraction * difference; a rearranged
    // formula could round differently. The second input, 6000, gives 3000, 4000 and 5000 before
    // scaling, and 6000 itself appears only with the third.
    const std::vector<float> expected = {
        f(3000),
        f(3000),
        f(3000),  // first: no previous
        f(3000),
        f(3000) + (1.0f / 3) * (f(6000) - f(3000)),          // 3000 -> 6000
        f(3000) + (32000.0f / 48000) * (f(6000) - f(3000)),  //
        f(6000),
        f(6000) + (16000.0f / 48000) * (f(9000) - f(6000)),  // 6000 -> 9000
        f(6000) + (32000.0f / 48000) * (f(9000) - f(6000)),  //
        f(9000),
        f(9000) + (16000.0f / 48000) * (f(12000) - f(9000)),  // 9000 -> 12000
        f(9000) + (32000.0f / 48000) * (f(12000) - f(9000))};
    EXPECT_EQ(drain(p), expected);
    // Four inputs make exactly twelve outputs, so no fraction of a step is left over.
    EXPECT_EQ(p.phase, 0u);
  }
  {
    SCOPED_TRACE("16 kHz: the input one sample late, the first sample twice");
    Playback p(16000, t0);
    ASSERT_TRUE(push_samples(p, input));
    EXPECT_EQ(drain(p), (std::vector<float>{f(3000), f(3000), f(6000), f(9000)}));
  }
  {
    SCOPED_TRACE("8 kHz: every second input yields nothing");
    Playback p(8000, t0);
    ASSERT_TRUE(push_samples(p, input));
    // Outputs lie two inputs apart: the first input gives 3000, the third gives its previous one,
    // 6000, and the second and fourth give none.
    EXPECT_EQ(drain(p), (std::vector<float>{f(3000), f(6000)}));
    EXPECT_EQ(p.phase, 0u);
  }
}

// The position and the last input carry over from one push to the next. Were either reset, a seam
// would show up as a wrong or extra sample.
TEST(WechatResampler, ChunkBoundariesLeaveNoTrace) {
  std::vector<std::int16_t> chunk(160);
  // The unsigned sum wraps for small i, and the cast brings it back into range: i = 0 gives
  // -30000. The last value, 33123, wraps to -32413, which adds one steep jump.
  for (std::size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = static_cast<std::int16_t>(i * 397 - 30000);
  for (const std::uint32_t rate : {48000u, 44100u, 22050u}) {
    SCOPED_TRACE(rate);
    Playback whole(rate, t0);
    ASSERT_TRUE(push_samples(whole, chunk));
    Playback halves(rate, t0);
    ASSERT_TRUE(push_samples(halves, std::span(chunk).first(80)));
    ASSERT_TRUE(push_samples(halves, std::span(chunk).subspan(80)));
    Playback ragged(rate, t0);
    // Seven doesn't divide 160, so the last of the 23 pushes holds only 6 samples.
    for (std::size_t at = 0; at < chunk.size(); at += 7)
      ASSERT_TRUE(push_samples(
          ragged, std::span(chunk).subspan(at, std::min<std::size_t>(7, chunk.size() - at))));
    // The sizes must be read before drain() empties the queue. 160 inputs are 10 ms: 480 outputs
    // at 48 kHz and 441 at 44.1 kHz. At 22.05 kHz they would be 220.5, so no size is checked.
    if (rate == 48000) {
      EXPECT_EQ(whole.queue.size(), 480u);
    }
    if (rate == 44100) {
      EXPECT_EQ(whole.queue.size(), 441u);
    }
    const auto expected = drain(whole);
    EXPECT_EQ(drain(halves), expected);
    EXPECT_EQ(drain(ragged), expected);
  }
}

// The later failure replaces the earlier one, and reporting it doesn't clear it: the second push
// gets the same text. It is checked even for an empty push, so a caller learns of it without new
// audio.
TEST(WechatResampler, EmptyPushQueuesNothingUnlessAFailureIsStored) {
  Playback p(48000, t0);
  EXPECT_TRUE(push_samples(p, {}));
  EXPECT_TRUE(p.queue.empty());
  EXPECT_FALSE(p.last_input.has_value());

  record_stream_failure(p, stream_failure_text("first"));
  record_stream_failure(p, stream_failure_text("device gone"));
  EXPECT_EQ(push_samples(p, {}).error(), "虚拟音频设备中断：device gone");
  const std::int16_t one[] = {100};
  EXPECT_EQ(push_samples(p, one).error(), "虚拟音频设备中断：device gone");
  EXPECT_TRUE(p.queue.empty());
}

TEST(WechatResampler, QueueIsCappedAtThreeSecondsAndAFailedPushQueuesNothing) {
  Playback p(48000, t0);
  std::vector<std::int16_t> second(16000, 1000);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(push_samples(p, second));
  ASSERT_EQ(p.queue.size(), 144000u);
  const std::uint32_t phase = p.phase;
  const std::int16_t one[] = {2000};
  // One more input would add three samples to a full queue. The refusal comes before any change to
  // last_input or phase; otherwise the next accepted chunk would start from a sample that was
  // never queued.
  EXPECT_EQ(push_samples(p, one).error(), "虚拟音频设备未及时接收鼠标音频");
  EXPECT_EQ(p.queue.size(), 144000u);
  EXPECT_EQ(p.last_input, f(1000));
  EXPECT_EQ(p.phase, phase);
  EXPECT_TRUE(push_samples(p, {})) << "an empty push adds nothing, so it fits";

  // The session stays usable: once played down, the next chunk fits again.
  for (int i = 0; i < 480; ++i)
    (void)p.queue.pop_front();
  const std::vector<std::int16_t> chunk(160, 2000);
  EXPECT_TRUE(push_samples(p, chunk));
  // 480 samples were taken out and 160 inputs put 480 back, so filling the queue exactly to the
  // cap is allowed.
  EXPECT_EQ(p.queue.size(), 144000u);
}

TEST(WechatResampler, CapCountsTheChunkAtTheDeviceRateRoundedDown) {
  // 44.1 kHz: 3 s is 132,300 samples; a chunk of n inputs counts as floor(n * 44100 / 16000).
  Playback p(44100, t0);
  std::vector<std::int16_t> big(48000 - 1, 0);  // counts 132,297
  ASSERT_TRUE(push_samples(p, big));
  const std::size_t queued = p.queue.size();
  ASSERT_EQ(queued, 132298u) << "the resampler itself rounds up";
  const std::int16_t one[] = {0};  // counts 2: 132,300 fits exactly
  EXPECT_TRUE(push_samples(p, one));
  // Now 132,300, since 48,000 inputs give a whole number of outputs. The next input counts 2 again
  // and would pass the cap.
  const std::size_t after = p.queue.size();
  EXPECT_EQ(push_samples(p, one).error(), "虚拟音频设备未及时接收鼠标音频");
  EXPECT_EQ(p.queue.size(), after);
}

// Values are scaled by 32768 or 2^31, cut towards zero and clamped. Thus -1.0 fits exactly, while
// 1.0 would be 32768 and becomes 32767. NaN becomes silence.
TEST(WechatConversion, FloatToEachSampleType) {
  struct Case {
    float value;
    std::int16_t i16;
    std::int32_t i32;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, 0, 0},
      {-1.0f, -32768, std::numeric_limits<std::int32_t>::min()},
      {1.0f, 32767, std::numeric_limits<std::int32_t>::max()},
      {0.5f, 16384, 1073741824},
      {-0.5f, -16384, -1073741824},
      {1.0f / 32768, 1, 65536},
      {0.99999f, 32767, 2147462144},
      {-0.0000456f, -1, -97925},  // truncated towards zero
      {0.0000456f, 1, 97925},
      {2.0f, 32767, std::numeric_limits<std::int32_t>::max()},
      {-3.0f, -32768, std::numeric_limits<std::int32_t>::min()},
      {nan, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(from_f32<std::int16_t>(c.value), c.i16);
    EXPECT_EQ(from_f32<std::int32_t>(c.value), c.i32);
    // NaN is unequal even to itself, so it can't be compared here. Floats pass through unclamped:
    // 2.0 stays 2.0.
    if (!std::isnan(c.value)) {
      EXPECT_EQ(from_f32<float>(c.value), c.value);
    }
  }
}

TEST(WechatRender, SilenceBeforeTheGateLeavesTheQueueAlone) {
  Playback p(48000, t0);
  p.start_gate = t0 + 500ms;
  const std::int16_t input[] = {16384};
  ASSERT_TRUE(push_samples(p, input));
  // The 9.0 filling shows that silence is really written, not just left over.
  std::vector<float> out(8, 9.0f);
  fill_buffer<float>(p, out, 2, {}, t0 + 499ms);
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));
  EXPECT_EQ(p.queue.size(), 3u);
  EXPECT_EQ(p.played_until, t0);

  // The gate instant itself already plays. The single input gave three samples of 0.5, so three
  // stereo frames sound and the fourth is silent.
  fill_buffer<float>(p, out, 2, {}, t0 + 500ms);
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f}));
  EXPECT_TRUE(p.queue.empty());
}

TEST(WechatRender, MonoToEveryChannelAndAShortLastFrame) {
  Playback p(48000, t0);
  const std::int16_t input[] = {-32768};
  ASSERT_TRUE(push_samples(p, input));  // three samples of -1.0
  std::vector<std::int16_t> out(8, 7);  // 3 channels: two whole frames and one of 2 samples
  // A frame takes one queued sample however many channels it has, and the short last frame takes a
  // whole one too. That uses up all three.
  fill_buffer<std::int16_t>(p, out, 3, {}, t0);
  EXPECT_EQ(out, (std::vector<std::int16_t>{-32768, -32768, -32768, -32768, -32768, -32768, -32768,
                                            -32768}));
  EXPECT_TRUE(p.queue.empty());

  std::vector<std::int32_t> zero_channels(4, 5);
  // Samples are queued again so that the zeros below come from the refusal and not from an empty
  // queue.
  ASSERT_TRUE(push_samples(p, input));
  fill_buffer<std::int32_t>(p, zero_channels, 0, {}, t0);
  EXPECT_EQ(zero_channels, std::vector<std::int32_t>(4, 0)) << "refused, not a crash";
}

// The expected time is now, plus the second timestamp less the first if positive, plus the frames
// that got a queued sample. With 48 queued frames that is 10 ms + 1 ms = 11 ms, though the buffer
// holds 480.
TEST(WechatRender, PlayedUntilCountsTheLeadAndTheLastPlayedFrame) {
  struct Case {
    const char* name;
    std::size_t queued_frames;  // at 48 kHz
    std::size_t buffer_frames;
    OutputTimestamp timestamp;
    sync::Clock::duration expected_after_now;
  };
  const Case cases[] = {
      {"whole buffer played, 10 ms lead", 480, 480, {1s, 1s + 10ms}, 20ms},
      {"queue runs out after 48 frames", 48, 480, {1s, 1s + 10ms}, 11ms},
      {"negative lead counts as none", 480, 480, {1s, 1s - 5ms}, 10ms},
      {"one frame", 3, 1, {0s, 0s}, std::chrono::nanoseconds(20833)},  // 1/48000 s, rounded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playback p(48000, t0);
    // Each input gives three outputs at 48 kHz, so queued_frames has to be a multiple of 3.
    std::vector<std::int16_t> input(c.queued_frames / 3, 1000);
    ASSERT_TRUE(push_samples(p, input));
    std::vector<float> out(c.buffer_frames * 2);
    fill_buffer<float>(p, out, 2, c.timestamp, t0 + 1s);
    EXPECT_EQ(p.played_until, t0 + 1s + c.expected_after_now);
  }
  Playback idle(48000, t0);
  std::vector<float> out(16);
  // The 10 ms lead alone must not move the time.
  fill_buffer<float>(idle, out, 2, {0s, 10ms}, t0 + 1s);
  EXPECT_EQ(idle.played_until, t0) << "nothing played: unchanged";
}

// Pushes outrun pops, so the ring must grow while its front is not at the start: round 0 leaves
// one of three values, and round 1 adds four, one more than fits. Consecutive numbers reveal a
// lost, doubled or swapped value.
TEST(WechatQueue, RingKeepsOrderAcrossGrowthAndWrap) {
  SampleQueue q(4);
  float next_in = 0, next_out = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 3 + round % 5; ++i)
      q.push_back(next_in++);
    for (int i = 0; i < 2 + round % 3 && !q.empty(); ++i)
      ASSERT_EQ(q.pop_front(), next_out++);
  }
  while (!q.empty())
    ASSERT_EQ(q.pop_front(), next_out++);
  EXPECT_EQ(next_in, next_out);
  // 48000 is not a power of two, so this shows that the requested capacity isn't rounded up.
  EXPECT_EQ(SampleQueue(48000).capacity(), 48000u);
}

}  // namespace
}  // namespace kestrival::core::wechat
