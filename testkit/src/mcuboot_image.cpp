/*
 * Builds an MCUboot image in memory: a header padded to header_size, the body, an optional
 * protected TLV area, then an unprotected area that starts with the digest. The order matters,
 * since the digest covers the bytes written before it, and the header among them already states
 * the size of the protected area. hashed_size marks where the covered range ends.
 */
#include "kestrival/testkit/mcuboot_image.hpp"

#include <array>
#include <span>
#include <stdexcept>

#include "kestrival/base/crypto.hpp"
#include "kestrival/protocol/mcuboot.hpp"

namespace kestrival::testkit {
namespace {

namespace mcuboot = protocol::mcuboot;

// Appends the low width bytes of value, lowest first, and drops the higher ones: 0x1234 with width
// 2 gives 34 12.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Counts the area's own 4 bytes of magic and size, then 4 bytes of type and length per entry: a
// single 32-byte value gives 4 + 4 + 32 = 40.
std::size_t area_size(const std::vector<McubootTlv>& tlvs) {
  std::size_t size = 4;
  for (const auto& tlv : tlvs)
    size += 4 + tlv.value.size();
  return size;
}

void put_area(std::vector<std::uint8_t>& out, std::uint16_t magic,
              const std::vector<McubootTlv>& tlvs) {
  put_le(out, magic, 2);
  put_le(out, area_size(tlvs), 2);
  for (const auto& tlv : tlvs) {
    put_le(out, tlv.type, 2);
    put_le(out, tlv.value.size(), 2);
    out.insert(out.end(), tlv.value.begin(), tlv.value.end());
  }
}

template <std::size_t N>
std::vector<std::uint8_t> bytes_of(const std::array<std::uint8_t, N>& digest) {
  return {digest.begin(), digest.end()};
}

std::uint16_t hash_tlv_type(McubootHash kind) {
  switch (kind) {
    case McubootHash::Sha256:
      return mcuboot::kTlvSha256;
    case McubootHash::Sha384:
      return mcuboot::kTlvSha384;
    case McubootHash::Sha512:
      return mcuboot::kTlvSha512;
  }
  throw std::logic_error("unknown hash kind");
}

void put_header(std::vector<std::uint8_t>& out, const McubootImageOptions& o,
                std::size_t protected_size) {
  put_le(out, mcuboot::kImageMagic, 4);
  put_le(out, 0, 4);  // load address
  put_le(out, o.header_size, 2);
  put_le(out, protected_size, 2);
  put_le(out, o.body.size(), 4);
  put_le(out, 0, 4);  // flags
  put_le(out, o.version_major, 1);
  put_le(out, o.version_minor, 1);
  put_le(out, o.version_revision, 2);
  put_le(out, o.version_build, 4);
  put_le(out, 0, 4);  // padding
  // Fills up to header_size with zeros. This relies on out being empty when put_header starts and
  // on a header_size of at least the 32 bytes written above, or the resize would cut fields off.
  out.resize(o.header_size, 0);
}

}  // namespace

McubootImage build_mcuboot_image(const McubootImageOptions& options) {
  if (options.header_size < mcuboot::kHeaderBytes)
    throw std::invalid_argument("header size below 32");
  // Stays 0 without protected entries, because the area is then left out altogether, its 4 leading
  // bytes included.
  const std::size_t protected_size =
      options.protected_tlvs.empty() ? 0 : area_size(options.protected_tlvs);
  McubootImage image;
  put_header(image.bytes, options, protected_size);
  image.bytes.insert(image.bytes.end(), options.body.begin(), options.body.end());
  if (protected_size != 0)
    put_area(image.bytes, mcuboot::kProtectedTlvInfoMagic, options.protected_tlvs);
  image.hashed_size = image.bytes.size();

  std::vector<McubootTlv> unprotected{
      {hash_tlv_type(options.hash), mcuboot_digest(options.hash, image.bytes)}};
  image.hash = unprotected.front().value;
  // The caller's entries go after the digest, so it stays the first entry even if they hold
  // another hash.
  unprotected.insert(unprotected.end(), options.unprotected_tlvs.begin(),
                     options.unprotected_tlvs.end());
  put_area(image.bytes, mcuboot::kTlvInfoMagic, unprotected);
  return image;
}

std::vector<std::uint8_t> mcuboot_digest(McubootHash kind, std::span<const std::uint8_t> range) {
  switch (kind) {
    case McubootHash::Sha256:
      return bytes_of(crypto::sha256(range));
    case McubootHash::Sha384:
      return bytes_of(crypto::sha384(range));
    case McubootHash::Sha512:
      return bytes_of(crypto::sha512(range));
  }
  throw std::logic_error("unknown hash kind");
}

// Repeatable filler: the same seed gives the same bytes, and a smaller count gives a prefix of a
// larger one.
std::vector<std::uint8_t> pattern_bytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> out(count);
  std::uint32_t state = (seed * 2654435761u) | 1;  // never 0, which xorshift keeps
  for (auto& byte : out) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;  // xorshift32
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

}  // namespace kestrival::testkit
