// The only place the decoder's texts exist.
#include <fmt/format.h>

#include <cstdlib>

#include "kestrival/lc3/decoder.hpp"

namespace kestrival::lc3 {

std::string display(const Lc3Error& e) {
  switch (e.kind) {
    case Lc3Error::Kind::DecoderInit:
      return "failed to initialize liblc3 decoder";
    case Lc3Error::Kind::InvalidFrameSize:
      return fmt::format("invalid LC3 frame size: {} bytes (expected {})", e.frame_len,
                         kFrameBytes);
    case Lc3Error::Kind::Decode:
      return fmt::format("liblc3 decode error code: {}", e.code);
  }
  std::abort();  // unreachable: every kind is handled above
}

}  // namespace kestrival::lc3
