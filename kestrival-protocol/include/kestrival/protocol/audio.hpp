// The mouse's audio packet stream: one packet per notification of the audio stream
// characteristic, all fields little-endian.
//
//   offset  width   field
//   0       u8      version   only 1
//   1       u8      type      1 START, 2 FRAME, 3 END
//   2       u16 LE  session   the same for every packet of one recording
//   4       u32 LE  seq       START 0; FRAME its frame number; END the frames produced
//   8       ...     payload   START: AudioFormat (8) [+ trigger (1)]; FRAME: LC3 (40); END: reason
//   (1)
//
// AudioFormat, 8 bytes: version u8, channels u8, sample_rate u16, frame_us u16, frame_bytes u16.
// The only supported value is 01 01 80 3E 10 27 28 00 (mono, 16 kHz, 10 ms, 40 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "kestrival/base/result.hpp"

namespace kestrival::protocol::audio {

struct AudioFormat {
  std::uint8_t version = 0;
  std::uint8_t channels = 0;
  std::uint16_t sample_rate = 0;  // Hz
  std::uint16_t frame_us = 0;     // µs per frame
  std::uint16_t frame_bytes = 0;  // bytes per LC3 frame

  bool operator==(const AudioFormat&) const = default;
};

inline constexpr AudioFormat kSupportedFormat{1, 1, 16000, 10000, 40};
inline constexpr std::size_t kLc3FrameBytes = 40;

// "AudioFormat { version: 1, channels: 1, sample_rate: 16000, frame_us: 10000, frame_bytes: 40 }"
std::string display(const AudioFormat& format);

struct AudioStreamEvent {
  struct Start {
    AudioFormat format;  // always kSupportedFormat
    std::uint16_t session = 0;
    std::uint8_t trigger = 0;  // 0 SW1 dictation, 1 SW2 voice macro
    bool replaced_open_session = false;
    bool operator==(const Start&) const = default;
  };
  struct Frame {
    std::array<std::uint8_t, kLc3FrameBytes> lc3{};  // owned copy of the payload
    std::uint32_t seq = 0;
    std::uint16_t session = 0;
    std::uint32_t lost = 0;  // frame numbers skipped just before this one
    bool operator==(const Frame&) const = default;
  };
  struct End {
    std::uint32_t frames = 0;  // the END's seq
    std::uint16_t session = 0;
    std::uint8_t trigger = 0;
    std::uint32_t lost = 0;  // frames missing at the tail
    bool operator==(const End&) const = default;
  };

  std::variant<Start, Frame, End> value;
  bool operator==(const AudioStreamEvent&) const = default;
};

// Why a packet was refused. Only the members named for a kind carry a value.
struct AudioError {
  enum class Kind {
    TooShort,              // len: packet length
    UnsupportedVersion,    // value: version byte
    UnknownPacketType,     // value: type byte
    InvalidStartSequence,  // value: seq
    InvalidFormatLength,   // len: payload length
    UnsupportedFormat,     // format
    UnknownTrigger,        // value: trigger byte
    OutsideSession,
    SessionMismatch,     // expected: open session, got: packet's session
    InvalidFrameLength,  // len: payload length
    SequenceGap,         // expected: expected_seq, got: seq
    InvalidEndLength,    // len: payload length
    RecordingFailed,     // value: reason byte
    FrameCountMismatch,  // expected: expected_seq, got: the END's seq
  };

  Kind kind = Kind::TooShort;
  std::size_t len = 0;
  std::uint32_t value = 0;
  std::uint32_t expected = 0;
  std::uint32_t got = 0;
  AudioFormat format{};

  bool operator==(const AudioError&) const = default;
};

std::string display(const AudioError& error);

// The state of one stream. Plain state without locking: the owner serialises the calls.
class AudioStreamParser {
 public:
  // Checks one packet against the open session; a refusal leaves the state unchanged, except
  // that an END of the open session closes it even when refused. `max_gap` is the largest
  // number of frame numbers a FRAME may skip, and the largest shortfall an END may report
  // (0: strict). Never blocks, never allocates.
  [[nodiscard]] Result<AudioStreamEvent, AudioError> accept_resilient(
      std::span<const std::uint8_t> packet, std::uint32_t max_gap);

  // Back to idle: all fields zero.
  void reset() { *this = AudioStreamParser{}; }

  std::uint32_t expected_seq() const { return expected_seq_; }
  std::uint16_t session() const { return session_; }
  std::uint8_t trigger() const { return trigger_; }
  bool active() const { return active_; }

 private:
  Result<AudioStreamEvent, AudioError> accept_start(std::uint32_t seq, std::uint16_t session,
                                                    std::span<const std::uint8_t> payload);
  Result<AudioStreamEvent, AudioError> accept_frame(std::uint32_t seq, std::uint16_t session,
                                                    std::span<const std::uint8_t> payload,
                                                    std::uint32_t max_gap);
  Result<AudioStreamEvent, AudioError> accept_end(std::uint32_t seq, std::uint16_t session,
                                                  std::span<const std::uint8_t> payload,
                                                  std::uint32_t max_gap);

  std::uint32_t expected_seq_ = 0;
  std::uint16_t session_ = 0;
  std::uint8_t trigger_ = 0;
  bool active_ = false;
};

}  // namespace kestrival::protocol::audio
