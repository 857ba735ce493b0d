// The only place the audio stream's texts exist.
#include <fmt/format.h>

#include <cstdlib>

#include "kestrival/protocol/audio.hpp"

namespace kestrival::protocol::audio {

std::string display(const AudioFormat& f) {
  // Doubled braces are fmt's escape for literal ones; the single pairs take the five fields in
  // order.
  return fmt::format(
      "AudioFormat {{ version: {}, channels: {}, sample_rate: {}, frame_us: {}, frame_bytes: {} }}",
      f.version, f.channels, f.sample_rate, f.frame_us, f.frame_bytes);
}

// The kind decides which fields are read: `value` holds a version, type, sequence, trigger or
// reason, `len` a byte count, and `expected` with `got` a pair of sessions or frame numbers.
std::string display(const AudioError& e) {
  using Kind = AudioError::Kind;
  // There is no default case, so a compiler that checks enum switches can point out a new kind
  // without a text.
  switch (e.kind) {
    case Kind::TooShort:
      return fmt::format("packet too short ({} bytes)", e.len);
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported protocol version: {}", e.value);
    case Kind::UnknownPacketType:
      return fmt::format("unknown packet type: {}", e.value);
    case Kind::InvalidStartSequence:
      return fmt::format("invalid START sequence: {} (expected 0)", e.value);
    case Kind::InvalidFormatLength:
      return fmt::format("invalid format descriptor length: {}", e.len);
    case Kind::UnsupportedFormat:
      return fmt::format("unsupported audio format: {}", display(e.format));
    case Kind::UnknownTrigger:
      return fmt::format("unknown audio trigger: {}", e.value);
    case Kind::OutsideSession:
      return "audio packet received outside active session";
    case Kind::SessionMismatch:
      return fmt::format("session mismatch: expected {}, got {}", e.expected, e.got);
    case Kind::InvalidFrameLength:
      // The 40 is fixed text, so it must change together with kLc3FrameBytes, which the parser
      // compares against.
      return fmt::format("invalid LC3 frame length: {} bytes (expected 40)", e.len);
    case Kind::SequenceGap:
      // Covers a number below the expected one as well as a jump beyond the allowed gap.
      return fmt::format("frame sequence gap: expected {}, got {}", e.expected, e.got);
    case Kind::InvalidEndLength:
      return fmt::format("invalid END payload length: {}", e.len);
    case Kind::RecordingFailed:
      return fmt::format("device reported recording failure (reason={})", e.value);
    case Kind::FrameCountMismatch:
      return fmt::format("frame count mismatch on END: expected {}, got {}", e.expected, e.got);
  }
  std::abort();  // unreachable: every kind is handled above
}

}  // namespace kestrival::protocol::audio
