// MCUboot image header, the first 32 bytes of an image file (little-endian):
//   offset  width   field
//   0       u32     magic 0x96F3B83D
//   4       u32     load address              (not read)
//   8       u16     header size, >= 32        (the header with its padding)
//   10      u16     protected TLV area size   (may be 0)
//   12      u32     image body size, != 0
//   16..31          flags, version, padding   (not read)
// The image hash covers header size + body size + protected TLV size bytes from the start;
// the unprotected TLV area behind them (which holds that hash) is outside it.
#include <algorithm>

#include "kestrival/base/crypto.hpp"
#include "kestrival/protocol/byte_reader.hpp"
#include "kestrival/protocol/smp.hpp"

namespace kestrival::protocol::smp {
namespace {

constexpr std::uint32_t kImageMagic = 0x96F3B83D;
constexpr std::size_t kImageHeaderBytes = 32;

// The length of the hashed range, or 0 when the header is not a usable MCUboot header.
std::uint64_t hashed_length(std::span<const std::uint8_t> image) {
  if (image.size() < kImageHeaderBytes) return 0;
  ByteReader in(image);
  if (in.u32le() != kImageMagic) return 0;
  in.u32le();  // load address
  const std::uint16_t header_size = in.u16le();
  const std::uint16_t protected_tlv_size = in.u16le();
  const std::uint32_t body_size = in.u32le();
  if (header_size < kImageHeaderBytes || body_size == 0) return 0;
  // Widened: the sum of the three sizes cannot overflow 64 bits.
  const std::uint64_t end = std::uint64_t{header_size} + body_size + protected_tlv_size;
  return end <= image.size() ? end : 0;
}

template <std::size_t N>
bool equal_to(const std::array<std::uint8_t, N>& digest, std::span<const std::uint8_t> hash) {
  return std::equal(digest.begin(), digest.end(), hash.begin(), hash.end());
}

}  // namespace

std::array<std::uint8_t, 32> sha256_bytes(std::span<const std::uint8_t> bytes) {
  return crypto::sha256(bytes);
}

bool matches_mcuboot_image(std::span<const std::uint8_t> image,
                           std::span<const std::uint8_t> slot_hash) {
  const std::uint64_t end = hashed_length(image);
  if (end == 0) return false;
  const auto range = image.first(static_cast<std::size_t>(end));
  switch (slot_hash.size()) {
    case 32:
      return equal_to(crypto::sha256(range), slot_hash);
    case 48:
      return equal_to(crypto::sha384(range), slot_hash);
    case 64:
      return equal_to(crypto::sha512(range), slot_hash);
    default:
      return false;
  }
}

}  // namespace kestrival::protocol::smp
