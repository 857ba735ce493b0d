// Lc3Decoder: one liblc3 decoder for the mouse's only audio format (mono, 16 kHz, 10 ms frames
// of 40 bytes). One owner at a time, no locking; it may move between threads with its owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "kestrival/base/result.hpp"

struct lc3_decoder;  // liblc3's opaque decoder state

namespace kestrival::lc3 {

inline constexpr int kFrameUs = 10000;
inline constexpr int kSampleRateHz = 16000;
inline constexpr std::size_t kFrameBytes = 40;
inline constexpr std::size_t kFrameSamples = 160;

// One decoded 10 ms frame: signed 16-bit mono samples at 16 kHz.
using Pcm = std::array<std::int16_t, kFrameSamples>;

struct Lc3Error {
  enum class Kind {
    DecoderInit,
    InvalidFrameSize,  // frame_len: the given frame's length
    Decode,            // code: liblc3's negative result
  };
  Kind kind = Kind::DecoderInit;
  std::size_t frame_len = 0;
  std::int32_t code = 0;

  bool operator==(const Lc3Error&) const = default;
};

std::string display(const Lc3Error& error);

class Lc3Decoder {
 public:
  // Sets up a decoder in a zero-filled, 8-byte-aligned block it owns. Fails with DecoderInit
  // when liblc3 refuses the format or the block cannot be allocated; nothing stays allocated.
  [[nodiscard]] static Result<Lc3Decoder, Lc3Error> new_kestrival();

  // Decodes one 40-byte frame into 160 samples. Any other length is InvalidFrameSize and leaves
  // the decoder's history untouched. Undecodable bits are concealed by liblc3 and count as
  // success. Allocates nothing.
  [[nodiscard]] Result<Pcm, Lc3Error> decode_frame(std::span<const std::uint8_t> frame);

  // 160 samples of packet-loss concealment for one frame that never arrived; n lost frames take
  // n calls, in order, before the next received frame. Allocates nothing.
  [[nodiscard]] Result<Pcm, Lc3Error> decode_plc();

  // A moved-from decoder holds no handle; its decodes fail with Decode instead of touching the
  // memory block that moved on.
  Lc3Decoder(Lc3Decoder&& other) noexcept
      : memory_(std::move(other.memory_)), handle_(std::exchange(other.handle_, nullptr)) {}
  Lc3Decoder& operator=(Lc3Decoder&& other) noexcept {
    memory_ = std::move(other.memory_);
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }

 private:
  Lc3Decoder(std::unique_ptr<std::uint64_t[]> memory, ::lc3_decoder* handle)
      : memory_(std::move(memory)), handle_(handle) {}

  Result<Pcm, Lc3Error> decode(const std::uint8_t* data, int nbytes);

  std::unique_ptr<std::uint64_t[]> memory_;  // liblc3's working memory; the handle points into it
  ::lc3_decoder* handle_;
};

}  // namespace kestrival::lc3
