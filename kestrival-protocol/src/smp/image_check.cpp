/*
 * Checks whether a slot hash belongs to a firmware image, by hashing the range that the image's
 * MCUboot header describes and comparing the two. It also offers a plain SHA-256 over any bytes.
 */
#include <algorithm>

#include "kestrival/base/crypto.hpp"
#include "kestrival/protocol/mcuboot.hpp"
#include "kestrival/protocol/smp.hpp"

namespace kestrival::protocol::smp {
namespace {

template <std::size_t N>
bool equal_to(const std::array<std::uint8_t, N>& digest, std::span<const std::uint8_t> hash) {
  // With both end iterators given, std::equal compares the lengths too, so a shorter hash gives
  // false and is not read past its end.
  return std::equal(digest.begin(), digest.end(), hash.begin(), hash.end());
}

}  // namespace

std::array<std::uint8_t, 32> sha256_bytes(std::span<const std::uint8_t> bytes) {
  return crypto::sha256(bytes);
}

bool matches_mcuboot_image(std::span<const std::uint8_t> image,
                           std::span<const std::uint8_t> slot_hash) {
  // The hash covers the header, the body and the protected TLV area (mcuboot.hpp).
  const auto header = mcuboot::read_image_header(image);
  if (!header) return false;
  const auto range = image.first(static_cast<std::size_t>(header->hashed_size()));
  // The length of the hash alone picks the algorithm. An empty hash, or one of another length,
  // matches nothing.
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
