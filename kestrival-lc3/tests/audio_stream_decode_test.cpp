// The recording path from notifications to samples: the stream parser in front of the decoder,
// driven the way the engine drives them (conceal `lost` frames, then decode the frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/lc3/decoder.hpp"
#include "kestrival/protocol/audio.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/lc3_tone.hpp"

namespace kestrival::lc3 {
namespace {

using protocol::audio::AudioStreamEvent;
using protocol::audio::AudioStreamParser;
using Packet = std::vector<std::uint8_t>;

constexpr std::uint32_t kMaxGap = 15;
constexpr std::uint16_t kSession = 0x0A0B;

// The mouse's notifications for `frames`, leaving out the frame numbers in [first, last) of
// each dropped range.
std::vector<Packet> recording(const std::vector<testkit::Lc3ToneFrame>& frames,
                              const std::vector<std::pair<std::uint32_t, std::uint32_t>>& dropped) {
  std::vector<Packet> out{testkit::audio_start_packet(kSession)};
  for (std::uint32_t seq = 0; seq < frames.size(); ++seq) {
    const bool drop = std::any_of(dropped.begin(), dropped.end(), [&](auto range) {
      return seq >= range.first && seq < range.second;
    });
    if (drop) continue;
    out.push_back(testkit::audio_packet(testkit::kAudioFrame, kSession, seq, frames[seq]));
  }
  out.push_back(testkit::audio_packet(testkit::kAudioEnd, kSession,
                                      static_cast<std::uint32_t>(frames.size()),
                                      std::vector<std::uint8_t>{0}));
  return out;
}

struct Recorded {
  std::vector<std::int16_t> pcm;
  std::vector<std::string> steps;   // "plc", "frame N", "end"
  std::vector<std::string> errors;  // refused packets, by their text
};

void append(Recorded& out, const Result<Pcm, Lc3Error>& pcm) {
  ASSERT_TRUE(pcm) << display(pcm.error());
  out.pcm.insert(out.pcm.end(), pcm->begin(), pcm->end());
}

Recorded play(const std::vector<Packet>& packets) {
  AudioStreamParser parser;
  std::optional<Lc3Decoder> decoder;
  Recorded out;
  const auto conceal = [&](std::uint32_t lost) {
    for (std::uint32_t i = 0; i < lost; ++i) {
      append(out, decoder->decode_plc());
      out.steps.push_back("plc");
    }
  };
  for (const auto& packet : packets) {
    auto event = parser.accept_resilient(packet, kMaxGap);
    if (!event) {
      out.errors.push_back(display(event.error()));
      continue;
    }
    if (std::get_if<AudioStreamEvent::Start>(&event->value)) {
      decoder.emplace(*Lc3Decoder::new_kestrival());
    } else if (const auto* frame = std::get_if<AudioStreamEvent::Frame>(&event->value)) {
      conceal(frame->lost);
      append(out, decoder->decode_frame(frame->lc3));
      out.steps.push_back("frame " + std::to_string(frame->seq));
    } else if (const auto* end = std::get_if<AudioStreamEvent::End>(&event->value)) {
      conceal(end->lost);
      out.steps.push_back("end");
    }
  }
  return out;
}

std::vector<std::string> steps_between(const Recorded& r, std::size_t first, std::size_t count) {
  return {r.steps.begin() + static_cast<std::ptrdiff_t>(first),
          r.steps.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

class AudioStreamDecode : public testing::Test {
 protected:
  const std::vector<std::int16_t> source_ = testkit::sweep_signal(200, 3500, 200);
  const std::vector<testkit::Lc3ToneFrame> frames_ = testkit::encode_lc3_frames(source_);

  double correlation(const Recorded& r, std::size_t first_frame, std::size_t last_frame) const {
    return testkit::lc3_correlation(source_, r.pcm, first_frame * kFrameSamples,
                                    last_frame * kFrameSamples);
  }
};

// Gaps of 1 and 15 frames are concealed frame for frame, so the audio after them stays in step
// with the source.
TEST_F(AudioStreamDecode, GapsWithinTheWindowAreConcealed) {
  const auto r = play(recording(frames_, {{20, 21}, {60, 75}, {195, 200}}));
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.pcm.size(), 200 * kFrameSamples);
  EXPECT_EQ(steps_between(r, 19, 3), (std::vector<std::string>{"frame 19", "plc", "frame 21"}));
  std::vector<std::string> hole{"frame 59"};
  hole.insert(hole.end(), 15, "plc");
  hole.push_back("frame 75");
  EXPECT_EQ(steps_between(r, 59, 17), hole);
  EXPECT_EQ(steps_between(r, 195, 6),
            (std::vector<std::string>{"plc", "plc", "plc", "plc", "plc", "end"}));

  EXPECT_GT(correlation(r, 2, 20), 0.9);
  EXPECT_GT(correlation(r, 23, 60), 0.9);
  EXPECT_GT(correlation(r, 77, 195), 0.9);
}

// A gap of 16 is past the window: that frame and every later one is refused, nothing is
// concealed for them, and the END closes the session as a frame count mismatch.
TEST_F(AudioStreamDecode, AGapOfSixteenEndsTheAudio) {
  const auto r = play(recording(frames_, {{20, 21}, {120, 136}}));
  ASSERT_EQ(r.pcm.size(), 120 * kFrameSamples);
  ASSERT_EQ(r.errors.size(), 200u - 136u + 1u);
  EXPECT_EQ(r.errors.front(), "frame sequence gap: expected 120, got 136");
  EXPECT_EQ(r.errors[r.errors.size() - 2], "frame sequence gap: expected 120, got 199");
  EXPECT_EQ(r.errors.back(), "frame count mismatch on END: expected 120, got 200");
  EXPECT_EQ(r.steps.back(), "frame 119");
  EXPECT_GT(correlation(r, 23, 120), 0.9);
}

}  // namespace
}  // namespace kestrival::lc3
