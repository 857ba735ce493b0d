// SMP image management: the frame, the four requests the firmware update uses, the image-state
// response, and the check of an MCUboot image file against a slot's hash. Pure functions; any
// thread.
//
// Frame (header big-endian, unlike the audio packets):
//   offset  width   field
//   0       u8      op     bits 0-2: 0 read, 1 read response, 2 write, 3 write response
//   1       u8      flags  written 0, passed through
//   2       u16 BE  len    body bytes after the header
//   4       u16 BE  group  0 OS management, 1 image management
//   6       u8      seq    chosen by the requester, echoed by the answer
//   7       u8      id     command within the group
//   8       len     body   one CBOR map
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestrival/base/json/write.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/protocol/cbor.hpp"

namespace kestrival::protocol::smp {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderBytes = 8;
inline constexpr std::size_t kMaxBodyBytes = 0xFFFF;  // the header's length field

inline constexpr std::uint8_t kOpRead = 0;
inline constexpr std::uint8_t kOpReadResponse = 1;
inline constexpr std::uint8_t kOpWrite = 2;
inline constexpr std::uint8_t kOpWriteResponse = 3;

inline constexpr std::uint8_t kGroupOs = 0;
inline constexpr std::uint8_t kGroupImage = 1;
inline constexpr std::uint8_t kIdImageState = 0;
inline constexpr std::uint8_t kIdImageUpload = 1;
inline constexpr std::uint8_t kIdOsReset = 5;

struct SmpHeader {
  std::uint8_t op = 0;  // 0 to 3
  std::uint8_t flags = 0;
  std::uint16_t len = 0;
  std::uint16_t group = 0;
  std::uint8_t seq = 0;
  std::uint8_t id = 0;
  bool operator==(const SmpHeader&) const = default;
};

struct SmpFrame {
  SmpHeader header;
  Bytes body{};  // exactly header.len bytes
  bool operator==(const SmpFrame&) const = default;
};

struct SmpError {
  enum class Kind {
    FrameTooShort,  // len: bytes received
    InvalidOp,      // op: the operation bits, 4 to 7
    CborEncode,     // description
    CborDecode,     // description
  };
  Kind kind = Kind::FrameTooShort;
  std::size_t len = 0;
  std::uint8_t op = 0;
  std::string description{};
  bool operator==(const SmpError&) const = default;
};

std::string display(const SmpError& error);

// The empty body, the single byte A0.
struct EmptyMap {
  void write_cbor(cbor::Writer& out) const;
};

namespace detail {
Result<Bytes, SmpError> frame(std::uint8_t op, std::uint8_t group, std::uint8_t id,
                              std::uint8_t seq, const Bytes& body);
}

// A frame with flags 0 around `body`, a record with `void write_cbor(cbor::Writer&) const`
// that writes a map with its field names as text keys in declaration order. `group` is the low
// byte of the 16-bit field. CborEncode when the body does not fit the 16-bit length field.
template <class Body>
[[nodiscard]] Result<Bytes, SmpError> encode_smp(std::uint8_t op, std::uint8_t group,
                                                 std::uint8_t id, std::uint8_t seq,
                                                 const Body& body) {
  cbor::Writer out;
  body.write_cbor(out);
  return detail::frame(op, group, id, seq, out.data());
}

// Image state read: op read, group 1, id 0, empty map.
[[nodiscard]] Result<Bytes, SmpError> build_image_list_req(std::uint8_t seq);
// Mark for a test boot: {"confirm": false, "hash": hash}, the hash written as given.
[[nodiscard]] Result<Bytes, SmpError> build_image_test_req(std::uint8_t seq,
                                                           std::span<const std::uint8_t> hash);
// One upload chunk: {"off", "len", "sha", "data"} at offset 0, {"off", "data"} after it.
[[nodiscard]] Result<Bytes, SmpError> build_image_upload_req(
    std::uint8_t seq, std::size_t offset, std::size_t image_len,
    std::span<const std::uint8_t> image_sha256, std::span<const std::uint8_t> chunk);
// Reset: op write, group 0, id 5, empty map.
[[nodiscard]] Result<Bytes, SmpError> build_os_reset_req(std::uint8_t seq);

// FrameTooShort (the input's length) or InvalidOp; bytes after the body are ignored.
[[nodiscard]] Result<SmpFrame, SmpError> parse_smp_frame(std::span<const std::uint8_t> bytes);

struct ImageSlotInfo {
  std::uint32_t slot = 0;
  std::string version{};
  Bytes hash{};
  bool active = false;
  bool confirmed = false;
  bool pending = false;
  bool bootable = false;
  bool operator==(const ImageSlotInfo&) const = default;
};

struct ImageStateResponse {
  std::int32_t rc = 0;  // the SMP result code
  std::vector<ImageSlotInfo> images{};
  bool operator==(const ImageStateResponse&) const = default;
};

// CborDecode with the decoder's description of the first failure.
[[nodiscard]] Result<ImageStateResponse, SmpError> parse_image_state_rsp(
    std::span<const std::uint8_t> body);

// A byte string (definite or chunked), or an array of integers 0 to 255, as bytes.
[[nodiscard]] cbor::Decoded<Bytes> deserialize_cbor_bytes(cbor::Reader& in);

// {"slot","version","active","confirmed","pending","bootable"}; the hash is never written.
void write_json(json::Writer& w, const ImageSlotInfo& slot);

// SHA-256 (FIPS 180-4); an empty input is allowed.
[[nodiscard]] std::array<std::uint8_t, 32> sha256_bytes(std::span<const std::uint8_t> bytes);

// True when the MCUboot image hash of `image` (SHA-256, -384 or -512 by the slot hash's length
// of 32, 48 or 64 bytes) equals `slot_hash`. Hashes the file in place, front to back; any
// malformed file or other hash length is simply no match.
[[nodiscard]] bool matches_mcuboot_image(std::span<const std::uint8_t> image,
                                         std::span<const std::uint8_t> slot_hash);

}  // namespace kestrival::protocol::smp
