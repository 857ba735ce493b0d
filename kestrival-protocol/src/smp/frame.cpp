/*
 * Builds and parses SMP frames, each an eight-byte header followed by a body. The builder writes
 * the op, a zero byte, the body length, the group, the sequence number and the id; the parser
 * reads the same layout back and copies the body, so its result does not point into the input.
 * Either one returns an SmpError instead of a partial frame.
 */
#include "kestrival/protocol/byte_reader.hpp"
#include "kestrival/protocol/smp.hpp"

namespace kestrival::protocol::smp {
namespace {

constexpr std::uint8_t kOpBits = 0x07;
// Ops 0 to 3 pass. The mask leaves 0 to 7, so 0x0A becomes 2 and is taken, while 0x0C becomes 4
// and is refused.
constexpr std::uint8_t kOpLimit = 4;

}  // namespace

Result<Bytes, SmpError> detail::frame(std::uint8_t op, std::uint8_t group, std::uint8_t id,
                                      std::uint8_t seq, const Bytes& body) {
  // A longer body would wrap the length field and corrupt the frame.
  if (body.size() > kMaxBodyBytes) {
    return fail(SmpError{.kind = SmpError::Kind::CborEncode,
                         .description = "body of " + std::to_string(body.size()) +
                                        " bytes does not fit an SMP frame"});
  }
  Bytes out;
  out.reserve(kHeaderBytes + body.size());
  const auto len = static_cast<std::uint16_t>(body.size());
  // Length and group are 16-bit big-endian fields; the group's high byte is zero because `group`
  // is a single byte here. A 300-byte body gives the length bytes 01 2C.
  out.insert(out.end(), {op, 0, static_cast<std::uint8_t>(len >> 8),
                         static_cast<std::uint8_t>(len & 0xFF), 0, group, seq, id});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Result<SmpFrame, SmpError> parse_smp_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) {
    return fail(SmpError{.kind = SmpError::Kind::FrameTooShort, .len = bytes.size()});
  }
  ByteReader in(bytes);
  SmpHeader header;
  // The five high bits may carry a protocol version; they are never looked at.
  header.op = in.u8() & kOpBits;
  if (header.op >= kOpLimit)
    return fail(SmpError{.kind = SmpError::Kind::InvalidOp, .op = header.op});
  header.flags = in.u8();
  header.len = in.u16be();
  header.group = in.u16be();
  header.seq = in.u8();
  header.id = in.u8();
  const auto body = in.take(header.len);
  // The length comes from the frame itself. take() answers one that is too large with an empty
  // span and marks the reader, so without this check the frame would pass with an empty body.
  if (in.overrun())
    return fail(SmpError{.kind = SmpError::Kind::FrameTooShort, .len = bytes.size()});
  return SmpFrame{header, Bytes(body.begin(), body.end())};
}

}  // namespace kestrival::protocol::smp
