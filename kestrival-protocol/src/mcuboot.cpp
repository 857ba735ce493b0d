/*
 * Reads the fixed 32-byte image header field by field and returns it only when its sizes fit the
 * file.
 */
#include "kestrival/protocol/mcuboot.hpp"

#include "kestrival/protocol/byte_reader.hpp"

namespace kestrival::protocol::mcuboot {

std::optional<ImageHeader> read_image_header(std::span<const std::uint8_t> image) {
  if (image.size() < kHeaderBytes) return std::nullopt;
  ByteReader in(image);
  // The reads must follow the header's field order; unused fields are still read to move the
  // position on.
  if (in.u32le() != kImageMagic) return std::nullopt;
  in.u32le();  // load address
  ImageHeader header;
  header.header_size = in.u16le();
  header.protected_tlv_size = in.u16le();
  header.body_size = in.u32le();
  in.u32le();  // flags
  header.version_major = in.u8();
  header.version_minor = in.u8();
  header.version_revision = in.u16le();
  header.version_build = in.u32le();
  if (header.header_size < kHeaderBytes || header.body_size == 0) return std::nullopt;
  // Equality passes: the file may end right after the hashed range.
  if (header.hashed_size() > image.size()) return std::nullopt;
  return header;
}

}  // namespace kestrival::protocol::mcuboot
