/*
 * Builds the SMP requests for listing images, testing one, uploading one in chunks and resetting
 * the device. Each builder picks the op, group and id and hands encode_smp a small struct that
 * writes its own CBOR map. The structs hold spans rather than copies, so the caller's hash and
 * chunk must stay alive during the call.
 */
#include "kestrival/protocol/smp.hpp"

namespace kestrival::protocol::smp {
namespace {

struct ImageTestReq {
  bool confirm = false;
  std::span<const std::uint8_t> hash;

  void write_cbor(cbor::Writer& out) const {
    // The count goes out ahead of the entries, so it must equal the number of key and value pairs
    // written below.
    out.map(2);
    out.text("confirm");
    out.boolean(confirm);
    out.text("hash");
    out.bytes(hash);
  }
};

// The first chunk also announces the whole image's length and digest.
struct ImageUploadFirstReq {
  std::size_t off = 0;
  std::size_t len = 0;
  std::span<const std::uint8_t> sha;
  std::span<const std::uint8_t> data;

  void write_cbor(cbor::Writer& out) const {
    out.map(4);
    out.text("off");
    out.uint(off);
    out.text("len");
    out.uint(len);
    out.text("sha");
    out.bytes(sha);
    out.text("data");
    out.bytes(data);
  }
};

struct ImageUploadReq {
  std::size_t off = 0;
  std::span<const std::uint8_t> data;

  void write_cbor(cbor::Writer& out) const {
    out.map(2);
    out.text("off");
    out.uint(off);
    out.text("data");
    out.bytes(data);
  }
};

}  // namespace

// A request without fields still has a body, the single byte A0.
void EmptyMap::write_cbor(cbor::Writer& out) const {
  out.map(0);
}

Result<Bytes, SmpError> build_image_list_req(std::uint8_t seq) {
  return encode_smp(kOpRead, kGroupImage, kIdImageState, seq, EmptyMap{});
}

// Shares group and id with the list request; only the op and the body set them apart.
Result<Bytes, SmpError> build_image_test_req(std::uint8_t seq, std::span<const std::uint8_t> hash) {
  return encode_smp(kOpWrite, kGroupImage, kIdImageState, seq, ImageTestReq{false, hash});
}

Result<Bytes, SmpError> build_image_upload_req(std::uint8_t seq, std::size_t offset,
                                               std::size_t image_len,
                                               std::span<const std::uint8_t> image_sha256,
                                               std::span<const std::uint8_t> chunk) {
  // Offset 0 is what marks the first chunk, so starting again from 0 announces length and digest
  // again. At offset 512, say, `image_len` and `image_sha256` go unused.
  if (offset == 0) {
    return encode_smp(kOpWrite, kGroupImage, kIdImageUpload, seq,
                      ImageUploadFirstReq{offset, image_len, image_sha256, chunk});
  }
  return encode_smp(kOpWrite, kGroupImage, kIdImageUpload, seq, ImageUploadReq{offset, chunk});
}

Result<Bytes, SmpError> build_os_reset_req(std::uint8_t seq) {
  return encode_smp(kOpWrite, kGroupOs, kIdOsReset, seq, EmptyMap{});
}

}  // namespace kestrival::protocol::smp
