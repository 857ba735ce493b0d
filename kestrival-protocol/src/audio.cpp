/*
 * Turns raw audio packets into stream events and refuses those that break the session's order.
 * accept_resilient reads the common header and passes the payload to accept_start, accept_frame or
 * accept_end by packet type. The three share the open flag, session number, trigger and next
 * expected frame number: START sets them, FRAME moves the number on and END closes the session. A
 * gap of up to max_gap frames is accepted and reported as lost.
 */
#include "kestrival/protocol/audio.hpp"

#include <algorithm>
#include <optional>

#include "kestrival/protocol/byte_reader.hpp"

namespace kestrival::protocol::audio {
namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kTypeStart = 1;
constexpr std::uint8_t kTypeFrame = 2;
constexpr std::uint8_t kTypeEnd = 3;
constexpr std::size_t kFormatBytes = 8;
constexpr std::uint8_t kTriggerLimit = 2;  // triggers 0 (SW1) and 1 (SW2)

// Needs all eight format bytes; accept_start has measured the payload before calling, so no
// overrun is checked here.
AudioFormat read_format(std::span<const std::uint8_t> bytes) {
  ByteReader reader(bytes);
  AudioFormat format;
  format.version = reader.u8();
  format.channels = reader.u8();
  format.sample_rate = reader.u16le();
  format.frame_us = reader.u16le();
  format.frame_bytes = reader.u16le();
  return format;
}

// FRAME and END belong to the open session: none open, or another session's packet, refuses.
std::optional<AudioError> outside_open_session(bool active, std::uint16_t open, std::uint16_t got) {
  if (!active) return AudioError{.kind = AudioError::Kind::OutsideSession};
  if (got != open) {
    return AudioError{.kind = AudioError::Kind::SessionMismatch, .expected = open, .got = got};
  }
  return std::nullopt;
}

// Frame numbers compare as unsigned 32-bit values without wrap-around.
bool outside_window(std::uint32_t seq, std::uint32_t expected, std::uint32_t max_gap) {
  // The first test guards the subtraction, which would wrap for an older number. With 10 expected
  // and max_gap 3, numbers 10 to 13 pass while 9 and 14 are refused.
  return seq < expected || seq - expected > max_gap;
}

}  // namespace

Result<AudioStreamEvent, AudioError> AudioStreamParser::accept_resilient(
    std::span<const std::uint8_t> packet, std::uint32_t max_gap) {
  using Kind = AudioError::Kind;
  // This one check covers the header reads below: 1 + 1 + 2 + 4 bytes.
  if (packet.size() < kHeaderBytes)
    return fail(AudioError{.kind = Kind::TooShort, .len = packet.size()});
  ByteReader reader(packet);
  const std::uint8_t version = reader.u8();
  if (version != kVersion)
    return fail(AudioError{.kind = Kind::UnsupportedVersion, .value = version});
  const std::uint8_t type = reader.u8();
  const std::uint16_t session = reader.u16le();
  const std::uint32_t seq = reader.u32le();
  const auto payload = reader.rest();
  switch (type) {
    case kTypeStart:
      return accept_start(seq, session, payload);
    case kTypeFrame:
      return accept_frame(seq, session, payload, max_gap);
    case kTypeEnd:
      return accept_end(seq, session, payload, max_gap);
    default:
      return fail(AudioError{.kind = Kind::UnknownPacketType, .value = type});
  }
}

Result<AudioStreamEvent, AudioError> AudioStreamParser::accept_start(
    std::uint32_t seq, std::uint16_t session, std::span<const std::uint8_t> payload) {
  using Kind = AudioError::Kind;
  if (seq != 0) return fail(AudioError{.kind = Kind::InvalidStartSequence, .value = seq});
  // The trigger byte is optional: 8 bytes mean trigger 0, and a ninth byte carries it.
  if (payload.size() != kFormatBytes && payload.size() != kFormatBytes + 1) {
    return fail(AudioError{.kind = Kind::InvalidFormatLength, .len = payload.size()});
  }
  const AudioFormat format = read_format(payload.first(kFormatBytes));
  if (format != kSupportedFormat)
    return fail(AudioError{.kind = Kind::UnsupportedFormat, .format = format});
  const std::uint8_t trigger = payload.size() > kFormatBytes ? payload[kFormatBytes] : 0;
  if (trigger >= kTriggerLimit)
    return fail(AudioError{.kind = Kind::UnknownTrigger, .value = trigger});

  // Nothing is stored before this point, so a refused START leaves an open session as it was. An
  // accepted one takes over from it, and `replaced` tells the caller that the earlier session had
  // no END.
  const bool replaced = active_;
  active_ = true;
  session_ = session;
  trigger_ = trigger;
  // The first FRAME is number 0 too, the same number START carries.
  expected_seq_ = 0;
  return AudioStreamEvent{AudioStreamEvent::Start{format, session, trigger, replaced}};
}

Result<AudioStreamEvent, AudioError> AudioStreamParser::accept_frame(
    std::uint32_t seq, std::uint16_t session, std::span<const std::uint8_t> payload,
    std::uint32_t max_gap) {
  using Kind = AudioError::Kind;
  // The refusals here all come before expected_seq_ changes, so a rejected frame does not shift
  // the window for the next one.
  if (auto refused = outside_open_session(active_, session_, session)) return fail(*refused);
  if (payload.size() != kLc3FrameBytes) {
    return fail(AudioError{.kind = Kind::InvalidFrameLength, .len = payload.size()});
  }
  if (outside_window(seq, expected_seq_, max_gap)) {
    return fail(AudioError{.kind = Kind::SequenceGap, .expected = expected_seq_, .got = seq});
  }
  AudioStreamEvent::Frame frame;
  std::copy(payload.begin(), payload.end(), frame.lc3.begin());
  frame.seq = seq;
  frame.session = session;
  // With 7 expected and 9 received, two frames are lost and 10 is expected next.
  frame.lost = seq - expected_seq_;
  expected_seq_ = seq + 1;  // unsigned: wraps modulo 2^32
  return AudioStreamEvent{frame};
}

Result<AudioStreamEvent, AudioError> AudioStreamParser::accept_end(
    std::uint32_t seq, std::uint16_t session, std::span<const std::uint8_t> payload,
    std::uint32_t max_gap) {
  using Kind = AudioError::Kind;
  if (auto refused = outside_open_session(active_, session_, session)) return fail(*refused);
  // A wrong length is refused while the session is still open, so a later END can still close it.
  if (payload.size() != 1)
    return fail(AudioError{.kind = Kind::InvalidEndLength, .len = payload.size()});

  // From here the session is closed whatever the outcome.
  active_ = false;
  const std::uint8_t reason = payload[0];
  // Tested before the count, so a failed recording is reported as such even when its number is
  // also outside the window.
  if (reason != 0) return fail(AudioError{.kind = Kind::RecordingFailed, .value = reason});
  if (outside_window(seq, expected_seq_, max_gap)) {
    return fail(
        AudioError{.kind = Kind::FrameCountMismatch, .expected = expected_seq_, .got = seq});
  }
  // END carries the number the next frame would have had: after frame 9 the parser expects 10, so
  // END 12 reports two frames lost at the tail.
  return AudioStreamEvent{AudioStreamEvent::End{seq, session, trigger_, seq - expected_seq_}};
}

}  // namespace kestrival::protocol::audio
