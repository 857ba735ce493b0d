/*
 * Checks the decoder against a synthetic sweep that the fixture encodes into LC3 frames. Decoded
 * audio is compared with the source by correlation, since the codec is lossy, while two decoders
 * given the same frames are compared sample for sample. The cases cover refused sizes, arbitrary
 * bytes, concealment, moves and error texts.
 */
#include "kestrival/lc3/decoder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/mcuboot_image.hpp"

namespace kestrival::lc3 {
namespace {

constexpr std::size_t kFrames = 100;

class Lc3DecoderTest : public testing::Test {
 protected:
  const std::vector<std::int16_t> source_ = testkit::sweep_signal(300, 3000, kFrames);
  const std::vector<testkit::Lc3ToneFrame> frames_ = testkit::encode_lc3_frames(source_);

  static Lc3Decoder make_decoder() {
    auto decoder = Lc3Decoder::new_kestrival();
    // Throws because ASSERT macros need a function returning void; gtest reports the exception as
    // a failure of the running test.
    if (!decoder) throw std::runtime_error(display(decoder.error()));
    // Lc3Decoder can only be moved, so it is moved out of the result.
    return std::move(*decoder);
  }

  // A failed ASSERT here returns from append alone and the test goes on, with 160 samples missing
  // from `out`.
  static void append(std::vector<std::int16_t>& out, const Result<Pcm, Lc3Error>& pcm) {
    ASSERT_TRUE(pcm) << display(pcm.error());
    out.insert(out.end(), pcm->begin(), pcm->end());
  }
};

TEST_F(Lc3DecoderTest, DecodedAudioFollowsTheSource) {
  auto decoder = make_decoder();
  std::vector<std::int16_t> decoded;
  for (const auto& frame : frames_)
    append(decoded, decoder.decode_frame(frame));
  ASSERT_EQ(decoded.size(), kFrames * kFrameSamples);
  // The first 2 * 160 = 320 samples are left out, as the decoder starts without history.
  EXPECT_GT(testkit::lc3_correlation(source_, decoded, 2 * kFrameSamples, decoded.size()), 0.95);
}

// A refused frame never reaches liblc3, so the history of the next good frame is untouched.
TEST_F(Lc3DecoderTest, WrongFrameSizesAreRefusedWithoutSideEffects) {
  auto clean = make_decoder();
  auto disturbed = make_decoder();
  const std::vector<std::uint8_t> short_frame(39, 0x5A);
  const std::vector<std::uint8_t> long_frame(41, 0x5A);
  // Each round refuses two frames before a good one. Both decoders must then give identical
  // samples, which would differ if a refusal had changed the history.
  for (std::size_t i = 0; i < 10; ++i) {
    const auto refused_short = disturbed.decode_frame(short_frame);
    ASSERT_FALSE(refused_short);
    EXPECT_EQ(display(refused_short.error()), "invalid LC3 frame size: 39 bytes (expected 40)");
    const auto refused_long = disturbed.decode_frame(long_frame);
    ASSERT_FALSE(refused_long);
    EXPECT_EQ(refused_long.error(),
              (Lc3Error{.kind = Lc3Error::Kind::InvalidFrameSize, .frame_len = 41}));
    EXPECT_EQ(disturbed.decode_frame(frames_[i]), clean.decode_frame(frames_[i]));
  }
}

TEST_F(Lc3DecoderTest, ArbitraryFrameBytesStillGiveSamples) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
  };
  // Only success is checked: liblc3 may return 0 or 1 for such bytes, and decode treats both as
  // samples.
  const Case cases[] = {
      {"zeros", std::vector<std::uint8_t>(40, 0x00)},
      {"ones", std::vector<std::uint8_t>(40, 0xFF)},
      {"noise", testkit::pattern_bytes(40, 7)},
      {"more noise", testkit::pattern_bytes(40, 8)},
  };
  auto decoder = make_decoder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(decoder.decode_frame(c.frame));
  }
  // ... and the decoder goes on decoding real frames afterwards.
  EXPECT_TRUE(decoder.decode_frame(frames_[0]));
}

TEST_F(Lc3DecoderTest, ConcealmentRightAfterCreation) {
  auto decoder = make_decoder();
  std::vector<std::int16_t> out;
  append(out, decoder.decode_plc());
  EXPECT_EQ(out.size(), kFrameSamples);
}

// Three lost frames take three concealment calls before the next frame: the audio after the
// hole stays aligned with the source, and concealment continues the signal rather than going
// silent.
TEST_F(Lc3DecoderTest, ConcealsLostFramesInOrder) {
  auto decoder = make_decoder();
  std::vector<std::int16_t> decoded;
  for (std::size_t i = 0; i < 40; ++i)
    append(decoded, decoder.decode_frame(frames_[i]));
  const std::size_t hole = decoded.size();
  for (int lost = 0; lost < 3; ++lost)
    append(decoded, decoder.decode_plc());
  // Resumes at 43 because frames 40 to 42 are the lost ones: 40 decoded, 3 concealed and 57
  // decoded make 100 frames.
  for (std::size_t i = 43; i < kFrames; ++i)
    append(decoded, decoder.decode_frame(frames_[i]));

  ASSERT_EQ(decoded.size(), kFrames * kFrameSamples);
  // Starts at frame 45, two frames after reception resumes, to leave out the transition from
  // concealment.
  EXPECT_GT(testkit::lc3_correlation(source_, decoded, 45 * kFrameSamples, decoded.size()), 0.9);
  double concealed_energy = 0;
  // Sums the squares over the first concealed frame, samples 6400 to 6559; a single nonzero sample
  // makes the sum positive.
  for (std::size_t i = hole; i < hole + kFrameSamples; ++i) {
    concealed_energy += static_cast<double>(decoded[i]) * decoded[i];
  }
  EXPECT_GT(concealed_energy, 0);
}

TEST_F(Lc3DecoderTest, MovedDecoderKeepsItsHistory) {
  auto reference = make_decoder();
  auto first = make_decoder();
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(first.decode_frame(frames_[i]), reference.decode_frame(frames_[i]));
  }
  // Both decoders have five frames of history here. Equal samples for the next five show that the
  // move carried that state along rather than starting afresh.
  Lc3Decoder moved = std::move(first);
  for (std::size_t i = 5; i < 10; ++i) {
    EXPECT_EQ(moved.decode_frame(frames_[i]), reference.decode_frame(frames_[i]));
  }
  // The emptied decoder cannot reach the block it gave away.
  const auto emptied = first.decode_plc();
  ASSERT_FALSE(emptied);
  // The move left a null handle, which liblc3 rejects with a negative result, and decode reports
  // that as Decode.
  EXPECT_EQ(emptied.error().kind, Lc3Error::Kind::Decode);
  EXPECT_TRUE(moved.decode_frame(frames_[10]));
}

// The InvalidFrameSize text is checked in the test of wrong frame sizes.
TEST(Lc3Error, Texts) {
  EXPECT_EQ(display(Lc3Error{.kind = Lc3Error::Kind::DecoderInit}),
            "failed to initialize liblc3 decoder");
  EXPECT_EQ(display(Lc3Error{.kind = Lc3Error::Kind::Decode, .code = -1}),
            "liblc3 decode error code: -1");
}

}  // namespace
}  // namespace kestrival::lc3
