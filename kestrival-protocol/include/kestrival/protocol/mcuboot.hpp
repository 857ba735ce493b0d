// MCUboot's image file, as the client checks it before an upload and the simulated mouse reads
// it into a slot: the one place its wire constants and its header's rules are written.
//
//   [header | padding][body][protected TLV area][unprotected TLV area: the hash TLV, ...]
//   \_________________ hashed range _____________/
//
// Header, the first 32 bytes (little-endian):
//   offset  width   field
//   0       u32     magic 0x96F3B83D
//   4       u32     load address              (not read)
//   8       u16     header size, >= 32        (the header with its padding)
//   10      u16     protected TLV area size   (may be 0)
//   12      u32     image body size, != 0
//   16      u32     flags                     (not read)
//   20      8 B     version: major u8, minor u8, revision u16, build u32
//   28      u32     padding                   (not read)
// A TLV area starts with its info: u16 magic, u16 total size including the info; each TLV is
// u16 type, u16 length, value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrival::protocol::mcuboot {

inline constexpr std::uint32_t kImageMagic = 0x96F3B83D;
inline constexpr std::size_t kHeaderBytes = 32;
inline constexpr std::uint16_t kProtectedTlvInfoMagic = 0x6908;
inline constexpr std::uint16_t kTlvInfoMagic = 0x6907;  // the unprotected area's
// The image hash TLV's types, one per digest.
inline constexpr std::uint16_t kTlvSha256 = 0x10;
inline constexpr std::uint16_t kTlvSha384 = 0x11;
inline constexpr std::uint16_t kTlvSha512 = 0x12;

struct ImageHeader {
  std::uint16_t header_size = 0;
  std::uint16_t protected_tlv_size = 0;
  std::uint32_t body_size = 0;
  std::uint8_t version_major = 0;
  std::uint8_t version_minor = 0;
  std::uint16_t version_revision = 0;
  std::uint32_t version_build = 0;

  // The bytes the image hash covers, from the start of the file: header, body and protected
  // TLV area. Widened: the sum of the three sizes cannot overflow.
  std::uint64_t hashed_size() const {
    return std::uint64_t{header_size} + body_size + protected_tlv_size;
  }
};

// The header of `image`, or none when the file is not a usable image: shorter than a header,
// another magic, a header size below 32, an empty body, or a hashed range that runs past the
// file's end.
[[nodiscard]] std::optional<ImageHeader> read_image_header(std::span<const std::uint8_t> image);

}  // namespace kestrival::protocol::mcuboot
