/*
 * Tests the audio stream parser, mostly through a table: each case feeds a new parser some
 * packets, then one more whose event or error text is checked together with the state it leaves.
 * Small builders make START, FRAME and END packets with predictable payloads. Further tests follow
 * one parser through a longer stream, a reset and the fuzz seeds. Error texts are compared in
 * full, so rewording a message means changing the table too.
 */
#include "kestrival/protocol/audio.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/fuzz_seeds.hpp"
#include "kestrival/testkit/hex_bytes.hpp"

namespace kestrival::protocol::audio {
namespace {

using testkit::hex;
using Bytes = std::vector<std::uint8_t>;
using Start = AudioStreamEvent::Start;
using Frame = AudioStreamEvent::Frame;
using End = AudioStreamEvent::End;

// The most frames that may be missing before an accepted one, unless a case sets its own limit.
// With frame 6 expected, 21 is taken with 15 lost and 22 is refused.
constexpr std::uint32_t kMaxGap = 15;

Bytes start(std::uint16_t session, std::optional<std::uint8_t> trigger = std::nullopt) {
  return testkit::audio_start_packet(session, trigger);
}

// Byte i is seq * 7 + i, cut to eight bits, so neighbouring frames differ and a mixed-up payload
// shows. Frame 2 starts 14, 15, 16. For frame 2^32 - 1 the unsigned product wraps, and the payload
// starts at 249.
std::array<std::uint8_t, 40> payload_for(std::uint32_t seq) {
  std::array<std::uint8_t, 40> lc3{};
  for (std::size_t i = 0; i < lc3.size(); ++i)
    lc3[i] = static_cast<std::uint8_t>(seq * 7 + i);
  return lc3;
}

// A `payload_len` other than 40 makes a malformed frame: a shorter one cuts the payload, a longer
// one repeats it from the start. 39 gives the 47-byte packets of the table, eight bytes of header
// included.
Bytes frame(std::uint16_t session, std::uint32_t seq, std::size_t payload_len = 40) {
  const auto lc3 = payload_for(seq);
  Bytes payload;
  for (std::size_t i = 0; i < payload_len; ++i)
    payload.push_back(lc3[i % lc3.size()]);
  return testkit::audio_packet(testkit::kAudioFrame, session, seq, payload);
}

// On an END, `seq` is the number of frames in the session, not the number of the last one: after
// frames 0 to 99 it is 100. The payload is the reason byte alone; the table has 0 for a normal end
// and 2 for a failed recording.
Bytes end(std::uint16_t session, std::uint32_t seq, std::uint8_t reason = 0) {
  return testkit::audio_packet(testkit::kAudioEnd, session, seq, std::vector{reason});
}

// START of session 7, its frames [0, count), then `more`.
std::vector<Bytes> session_with_frames(std::uint32_t count, std::vector<Bytes> more = {}) {
  std::vector<Bytes> out{start(7)};
  for (std::uint32_t seq = 0; seq < count; ++seq)
    out.push_back(frame(7, seq));
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// What the parser must report after the packet. The defaults match a parser that has opened no
// session, so `{}` in a case says that nothing was opened. A closed session is different: `active`
// turns false, but session, count and trigger keep their last values.
struct State {
  bool active = false;
  std::uint16_t session = 0;
  // The frame number wanted next. Taking frame 5 while 3 is expected counts 2 as lost and moves
  // this to 6; after frame 2^32 - 1 it wraps to 0. A refused frame leaves it alone.
  std::uint32_t expected_seq = 0;
  std::uint8_t trigger = 0;
};

// One row of the table. The type held in `expect` decides the check: an event means the packet
// must be accepted, a string that it must be refused with this text.
struct Case {
  const char* name;
  std::vector<Bytes> before;  // fed first, whatever their outcome
  Bytes packet;
  std::variant<AudioStreamEvent, std::string> expect;  // the event, or the error's text
  State after;
  // Applies to the packet under test only; those in `before` run with kMaxGap. 0 makes the parser
  // strict, so only the very next frame passes. The wrap case needs the largest value, as it jumps
  // from expected 0 straight to 2^32 - 1.
  std::uint32_t max_gap = kMaxGap;
};

// Rebuilds the payload from the sequence number, so comparing events checks the audio bytes as
// well as the counters.
AudioStreamEvent frame_event(std::uint32_t seq, std::uint32_t lost, std::uint16_t session = 7) {
  return {Frame{payload_for(seq), seq, session, lost}};
}

// Packets with two faults pin the order of the checks: packet length, version, type; then for
// START the sequence, descriptor length, descriptor and trigger; for FRAME the session, payload
// length and gap; for END the session, payload length, reason and count. A refused packet leaves
// an open session as it was, with one exception: an END of the right session and payload length
// closes it even when its reason or count is refused.
const Case kCases[] = {
    {"empty packet", {}, {}, "packet too short (0 bytes)", {}},
    {"seven bytes", {}, hex("01 02 07 00 00 00 00"), "packet too short (7 bytes)", {}},
    {"seven bytes of version 2: length first",
     {},
     hex("02 02 07 00 00 00 00"),
     "packet too short (7 bytes)",
     {}},
    {"version 2 with an unknown type",
     {},
     hex("02 09 00 00 00 00 00 00"),
     "unsupported protocol version: 2",
     {}},
    {"type 4 while idle", {}, hex("01 04 00 00 00 00 00 00"), "unknown packet type: 4", {}},
    {"type 4 while open",
     {start(7)},
     hex("01 04 07 00 00 00 00 00"),
     "unknown packet type: 4",
     {true, 7, 0}},
    {"16-byte START opens a dictation session",
     {},
     hex("01 01 07 00 00 00 00 00 01 01 80 3E 10 27 28 00"),
     AudioStreamEvent{Start{kSupportedFormat, 7, 0, false}},
     {true, 7, 0, 0}},
    {"17th byte 1 opens a voice macro session",
     {},
     hex("01 01 07 00 00 00 00 00 01 01 80 3E 10 27 28 00 01"),
     AudioStreamEvent{Start{kSupportedFormat, 7, 1, false}},
     {true, 7, 0, 1}},
    {"trigger 2 leaves the open session open",
     session_with_frames(1),
     start(9, 2),
     "unknown audio trigger: 2",
     {true, 7, 1}},
    {"12-byte START with seq 5: sequence first",
     {},
     hex("01 01 07 00 05 00 00 00 01 01 80 3E"),
     "invalid START sequence: 5 (expected 0)",
     {}},
    {"12-byte START with seq 0",
     {},
     hex("01 01 07 00 00 00 00 00 01 01 80 3E"),
     "invalid format descriptor length: 4",
     {}},
    {"18-byte START",
     {},
     hex("01 01 07 00 00 00 00 00 01 01 80 3E 10 27 28 00 00 00"),
     "invalid format descriptor length: 10",
     {}},
    {"18-byte START with a wrong descriptor: length first",
     {},
     hex("01 01 07 00 00 00 00 00 01 02 80 3E 10 27 28 00 00 00"),
     "invalid format descriptor length: 10",
     {}},
    {"two channels",
     {},
     hex("01 01 07 00 00 00 00 00 01 02 80 3E 10 27 28 00"),
     "unsupported audio format: AudioFormat { version: 1, channels: 2, sample_rate: 16000, "
     "frame_us: 10000, frame_bytes: 40 }",
     {}},
    {"wrong descriptor and trigger 7: descriptor first",
     {},
     hex("01 01 07 00 00 00 00 00 01 01 40 1F 10 27 28 00 07"),
     "unsupported audio format: AudioFormat { version: 1, channels: 1, sample_rate: 8000, "
     "frame_us: 10000, frame_bytes: 40 }",
     {}},
    {"START while open replaces the session, same number",
     session_with_frames(3),
     start(7),
     AudioStreamEvent{Start{kSupportedFormat, 7, 0, true}},
     {true, 7, 0}},
    {"FRAME while idle", {}, frame(7, 0), "audio packet received outside active session", {}},
    {"END while idle", {}, end(7, 0), "audio packet received outside active session", {}},
    {"FRAME of another session",
     session_with_frames(1),
     frame(8, 1),
     "session mismatch: expected 7, got 8",
     {true, 7, 1}},
    {"END of another session",
     session_with_frames(1),
     end(8, 1),
     "session mismatch: expected 7, got 8",
     {true, 7, 1}},
    {"47-byte FRAME",
     session_with_frames(1),
     frame(7, 1, 39),
     "invalid LC3 frame length: 39 bytes (expected 40)",
     {true, 7, 1}},
    {"47-byte FRAME of another session: session first",
     session_with_frames(1),
     frame(8, 1, 39),
     "session mismatch: expected 7, got 8",
     {true, 7, 1}},
    {"47-byte FRAME past the gap: length first",
     session_with_frames(1),
     frame(7, 40, 39),
     "invalid LC3 frame length: 39 bytes (expected 40)",
     {true, 7, 1}},
    {"FRAME header read little-endian",
     {start(0x0102)},
     hex("01 02 02 01 03 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 "
         "14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27"),
     AudioStreamEvent{
         Frame{{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39},
               3,
               0x0102,
               3}},
     {true, 0x0102, 4}},
    {"FRAME 5 after 0 to 2 has lost 2",
     session_with_frames(3),
     frame(7, 5),
     frame_event(5, 2),
     {true, 7, 6}},
    {"FRAME 21 with expected 6 has lost 15",
     session_with_frames(3, {frame(7, 5)}),
     frame(7, 21),
     frame_event(21, 15),
     {true, 7, 22}},
    {"FRAME 22 with expected 6 is a gap",
     session_with_frames(3, {frame(7, 5)}),
     frame(7, 22),
     "frame sequence gap: expected 6, got 22",
     {true, 7, 6}},
    {"repeated FRAME",
     session_with_frames(3, {frame(7, 5)}),
     frame(7, 5),
     "frame sequence gap: expected 6, got 5",
     {true, 7, 6}},
    {"strict parser refuses a skipped frame",
     session_with_frames(1),
     frame(7, 2),
     "frame sequence gap: expected 1, got 2",
     {true, 7, 1},
     0},
    {"strict parser takes the next frame",
     session_with_frames(1),
     frame(7, 1),
     frame_event(1, 0),
     {true, 7, 2},
     0},
    {"frame numbers wrap after 2^32 - 1",
     {start(7)},
     frame(7, 0xFFFF'FFFF),
     frame_event(0xFFFF'FFFF, 0xFFFF'FFFF),
     {true, 7, 0},
     std::numeric_limits<std::uint32_t>::max()},
    {"END 100 after frames 0 to 99",
     session_with_frames(100),
     end(7, 100),
     AudioStreamEvent{End{100, 7, 0, 0}},
     {false, 7, 100}},
    {"END 103 after frames 0 to 99 has lost 3",
     session_with_frames(100),
     end(7, 103),
     AudioStreamEvent{End{103, 7, 0, 3}},
     {false, 7, 100}},
    {"END 99 after frames 0 to 99 closes the session",
     session_with_frames(100),
     end(7, 99),
     "frame count mismatch on END: expected 100, got 99",
     {false, 7, 100}},
    {"END beyond the gap closes the session",
     session_with_frames(1),
     end(7, 17),
     "frame count mismatch on END: expected 1, got 17",
     {false, 7, 1}},
    {"END carries the session's trigger",
     {start(7, 1), frame(7, 0)},
     end(7, 1),
     AudioStreamEvent{End{1, 7, 1, 0}},
     {false, 7, 1, 1}},
    {"END with reason 2 and a wrong count",
     session_with_frames(5),
     end(7, 99, 2),
     "device reported recording failure (reason=2)",
     {false, 7, 5}},
    {"FRAME after a failed END",
     session_with_frames(5, {end(7, 5, 2)}),
     frame(7, 5),
     "audio packet received outside active session",
     {false, 7, 5}},
    {"END with a 2-byte payload keeps the session",
     session_with_frames(2),
     hex("01 03 07 00 02 00 00 00 00 00"),
     "invalid END payload length: 2",
     {true, 7, 2}},
    {"2-byte END of another session: session first",
     session_with_frames(2),
     hex("01 03 08 00 02 00 00 00 00 00"),
     "session mismatch: expected 7, got 8",
     {true, 7, 2}},
    {"2-byte END with reason 2: length first, the session stays open",
     session_with_frames(2),
     hex("01 03 07 00 02 00 00 00 02 00"),
     "invalid END payload length: 2",
     {true, 7, 2}},
};

TEST(AudioStreamParser, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new parser for each case, so no session carries over from the row before.
    AudioStreamParser parser;
    for (const auto& p : c.before)
      (void)parser.accept_resilient(p, kMaxGap);
    const auto got = parser.accept_resilient(c.packet, c.max_gap);
    if (const auto* event = std::get_if<AudioStreamEvent>(&c.expect)) {
      // The ASSERT must come first, since `*got` below has no event to give when the packet was
      // refused.
      ASSERT_TRUE(got.has_value()) << display(got.error());
      EXPECT_TRUE(*got == *event);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(display(got.error()), std::get<std::string>(c.expect));
    }
    // Checked after refusals too, so a packet that is refused but still changes the session is
    // caught.
    EXPECT_EQ(parser.active(), c.after.active);
    EXPECT_EQ(parser.session(), c.after.session);
    EXPECT_EQ(parser.expected_seq(), c.after.expected_seq);
    EXPECT_EQ(parser.trigger(), c.after.trigger);
  }
}

// After a refused jump the session stays open: a frame back within the window is taken, and a
// stream that stays too far ahead is refused until its END closes the session.
TEST(AudioStreamParser, RecoversFromAGapOnlyWithinTheWindow) {
  AudioStreamParser parser;
  for (const auto& p : session_with_frames(3))
    ASSERT_TRUE(parser.accept_resilient(p, kMaxGap));
  // Frames 0 to 2 leave 3 expected. Frame 19 would lose 16, one more than the window allows, while
  // frame 18 loses 15 and just fits.
  EXPECT_FALSE(parser.accept_resilient(frame(7, 19), kMaxGap));
  const auto back = parser.accept_resilient(frame(7, 18), kMaxGap);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Frame>(back->value).lost, 15u);

  // Frame 18 moved the expected number to 19. Frame 40 would already lose 21, and as refusals do
  // not move the number, each error must still name 19.
  for (std::uint32_t seq = 40; seq < 45; ++seq) {
    const auto refused = parser.accept_resilient(frame(7, seq), kMaxGap);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (AudioError{.kind = AudioError::Kind::SequenceGap, .expected = 19, .got = seq}));
  }
  // END 45 is 26 past the expected 19, so its count is refused, yet the session closes.
  const auto closed = parser.accept_resilient(end(7, 45), kMaxGap);
  ASSERT_FALSE(closed);
  EXPECT_EQ(display(closed.error()), "frame count mismatch on END: expected 19, got 45");
  EXPECT_FALSE(parser.active());
}

TEST(AudioStreamParser, ResetForgetsTheSession) {
  AudioStreamParser parser;
  for (const auto& p : session_with_frames(4))
    ASSERT_TRUE(parser.accept_resilient(p, kMaxGap));
  // Replaces session 7 with session 3 and trigger 1, so that reset() has a nonzero session and
  // trigger to clear.
  ASSERT_TRUE(parser.accept_resilient(start(3, 1), kMaxGap));
  parser.reset();
  EXPECT_FALSE(parser.active());
  EXPECT_EQ(parser.session(), 0);
  EXPECT_EQ(parser.trigger(), 0);
  EXPECT_EQ(parser.expected_seq(), 0u);
  // This would be the next valid frame had session 3 stayed open, so its refusal shows that the
  // session is gone.
  EXPECT_EQ(display(parser.accept_resilient(frame(3, 0), kMaxGap).error()),
            "audio packet received outside active session");
}

// The same text ends the "unsupported audio format" errors in the table, so a change to it shows
// up there as well.
TEST(AudioFormat, TextForm) {
  EXPECT_EQ(display(kSupportedFormat),
            "AudioFormat { version: 1, channels: 1, sample_rate: 16000, frame_us: 10000, "
            "frame_bytes: 40 }");
}

}  // namespace
}  // namespace kestrival::protocol::audio

namespace kestrival::protocol::audio {
namespace {

// The fuzz input: the window's max gap, then each packet behind its length byte; every seed is a
// stream of whole sessions the parser takes without an error.
TEST(AudioFuzzSeeds, AreWholeSessions) {
  for (const auto& seed : testkit::fuzz_seeds("kestrival-protocol", "audio_packet")) {
    SCOPED_TRACE(seed.name);
    std::span<const std::uint8_t> input(seed.bytes);
    ASSERT_FALSE(input.empty());
    // The remainder keeps the window between 0 and 31 whatever the byte: 0x2F, which is 47, gives
    // 15.
    const std::uint32_t max_gap = input[0] % 32;
    input = input.subspan(1);
    AudioStreamParser parser;
    std::optional<AudioStreamEvent> last;
    while (!input.empty()) {
      // Lengths run from 0 to 63, enough for a whole FRAME of 48 bytes.
      const std::size_t len = input[0] % 64;
      // The 1 stands for the length byte itself. Stopping here keeps the subspan calls below
      // inside the input when a seed is cut short.
      ASSERT_LE(len + 1, input.size());
      const auto event = parser.accept_resilient(input.subspan(1, len), max_gap);
      ASSERT_TRUE(event) << display(event.error());
      // Kept beyond the loop, so that the end of the stream can be checked.
      last = *event;
      input = input.subspan(1 + len);
    }
    // Fails for a seed that holds the window byte but no packet.
    ASSERT_TRUE(last);
    // A stream that ends on an END event has closed its last session.
    EXPECT_TRUE(std::holds_alternative<End>(last->value));
  }
}

}  // namespace
}  // namespace kestrival::protocol::audio
