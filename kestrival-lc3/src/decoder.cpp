/*
 * Sets up liblc3 for the fixed format and passes both received and lost frames through one private
 * decode step. Setup yields a decoder owning its working memory, and each later call advances the
 * history kept there, so calls must follow frame order.
 */
#include "kestrival/lc3/decoder.hpp"

#include <lc3.h>

#include <new>

namespace kestrival::lc3 {

Result<Lc3Decoder, Lc3Error> Lc3Decoder::new_kestrival() {
  const unsigned size = lc3_decoder_size(kFrameUs, kSampleRateHz);
  if (size == 0) return fail(Lc3Error{.kind = Lc3Error::Kind::DecoderInit});
  // Words of 8 bytes give the alignment; value-initialisation gives the zero fill.
  const std::size_t words = (std::size_t{size} + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
  // The word count is rounded up: 17 bytes would give (17 + 7) / 8 = 3 words. The nothrow form
  // reports a failed allocation as null, checked next.
  std::unique_ptr<std::uint64_t[]> memory(new (std::nothrow) std::uint64_t[words]());
  if (!memory) return fail(Lc3Error{.kind = Lc3Error::Kind::DecoderInit});
  ::lc3_decoder* handle = lc3_setup_decoder(kFrameUs, kSampleRateHz, 0, memory.get());
  if (handle == nullptr) return fail(Lc3Error{.kind = Lc3Error::Kind::DecoderInit});
  // Moving the unique_ptr leaves the heap block in place, so the handle into it stays valid.
  return Lc3Decoder(std::move(memory), handle);
}

Result<Pcm, Lc3Error> Lc3Decoder::decode_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() != kFrameBytes) {
    return fail(Lc3Error{.kind = Lc3Error::Kind::InvalidFrameSize, .frame_len = frame.size()});
  }
  return decode(frame.data(), static_cast<int>(kFrameBytes));
}

Result<Pcm, Lc3Error> Lc3Decoder::decode_plc() {
  // Null data asks liblc3 for concealment.
  return decode(nullptr, 0);
}

Result<Pcm, Lc3Error> Lc3Decoder::decode(const std::uint8_t* data, int nbytes) {
  Pcm pcm{};
  // 0: decoded; 1: liblc3 concealed bits it could not decode. Both are samples.
  const int rc = lc3_decode(handle_, data, nbytes, LC3_PCM_FORMAT_S16, pcm.data(), 1);
  if (rc < 0) return fail(Lc3Error{.kind = Lc3Error::Kind::Decode, .code = rc});
  return pcm;
}

}  // namespace kestrival::lc3
