/*
 * Adapts the LC3 decoder to the FrameDecoder interface: each call of the factory makes a fresh
 * decoder, returns the error if that fails, and otherwise hands out a wrapper that owns the
 * decoder and forwards frames and concealment to it.
 */
#include "kestrival/core/engine/packets/recorder.hpp"

namespace kestrival::core::engine {
namespace {

class Lc3FrameDecoder final : public FrameDecoder {
 public:
  explicit Lc3FrameDecoder(lc3::Lc3Decoder decoder) : decoder_(std::move(decoder)) {}
  Result<lc3::Pcm, lc3::Lc3Error> decode_frame(std::span<const std::uint8_t> frame) override {
    return decoder_.decode_frame(frame);
  }
  Result<lc3::Pcm, lc3::Lc3Error> decode_plc() override { return decoder_.decode_plc(); }

 private:
  lc3::Lc3Decoder decoder_;
};

}  // namespace

DecoderFactory lc3_frame_decoders() {
  return []() -> Result<std::unique_ptr<FrameDecoder>, lc3::Lc3Error> {
    auto decoder = lc3::Lc3Decoder::new_kestrival();
    if (!decoder) return fail(decoder.error());
    return std::make_unique<Lc3FrameDecoder>(std::move(*decoder));
  };
}

}  // namespace kestrival::core::engine
