/*
 * Checks SMP framing in both directions: the request builders against exact wire bytes, and
 * parse_smp_frame against frames and error texts. A frame is an 8-byte header of op, flags,
 * big-endian length, big-endian group, sequence number and command id, followed by the body. One
 * test pins the largest body the length field can describe, and the last feeds a built request
 * back through the parser.
 */
#include "kestrival/protocol/smp.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "kestrival/testkit/hex_bytes.hpp"

namespace kestrival::protocol::smp {
namespace {

using testkit::concat;
using testkit::hex;

const Bytes kHash32 = hex(
    "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E "
    "1F");
// Shares no byte with kHash32, so a mix-up of the two would show in the expected bytes.
const Bytes kSha = hex(
    "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE "
    "BF");
const Bytes kChunk = hex("01 02 03");

struct RequestCase {
  const char* name;
  std::function<Result<Bytes, SmpError>()> build;
  Bytes expect;
};

// The length counts only the body. In the 32-byte test mark it is 0x31 = 49: 17 bytes of map head,
// keys, flag and string head, then the hash. Upload rows show that total length and digest go out
// only at offset 0; at offset 300 the passed 9999 and kSha leave no trace.
const RequestCase kRequests[] = {
    {"image state read, seq 7", [] { return build_image_list_req(7); },
     hex("00 00 00 01 00 01 07 00 A0")},
    {"reset, seq 3", [] { return build_os_reset_req(3); }, hex("02 00 00 01 00 00 03 05 A0")},
    {"test mark with a 32-byte hash", [] { return build_image_test_req(9, kHash32); },
     concat({hex("02 00 00 31 00 01 09 00 A2 67 63 6F 6E 66 69 72 6D F4 64 68 61 73 68 58 20"),
             kHash32})},
    {"test mark writes a hash of any length", [] { return build_image_test_req(1, kChunk); },
     hex("02 00 00 13 00 01 01 00 A2 67 63 6F 6E 66 69 72 6D F4 64 68 61 73 68 43 01 02 03")},
    {"first upload chunk announces length and digest",
     [] { return build_image_upload_req(0x2A, 0, 300, kSha, kChunk); },
     concat(
         {hex("02 00 00 3C 00 01 2A 01 A4 63 6F 66 66 00 63 6C 65 6E 19 01 2C 63 73 68 61 58 20"),
          kSha, hex("64 64 61 74 61 43 01 02 03")})},
    {"later upload chunk, offset 300",
     [] { return build_image_upload_req(4, 300, 9999, kSha, kChunk); },
     hex("02 00 00 11 00 01 04 01 A2 63 6F 66 66 19 01 2C 64 64 61 74 61 43 01 02 03")},
    {"offsets and lengths past 16 bits",
     [] { return build_image_upload_req(5, 0x12345, 0, {}, {}); },
     hex("02 00 00 10 00 01 05 01 A2 63 6F 66 66 1A 00 01 23 45 64 64 61 74 61 40")},
    {"encode_smp writes the group as the low byte",
     [] { return encode_smp(kOpRead, 0xFF, 0x10, 0xEE, EmptyMap{}); },
     hex("00 00 00 01 00 FF EE 10 A0")},
};

TEST(SmpRequests, EncodeToTheWireBytes) {
  for (const auto& c : kRequests) {
    SCOPED_TRACE(c.name);
    const auto got = c.build();
    ASSERT_TRUE(got) << display(got.error());
    EXPECT_EQ(*got, c.expect);
  }
}

// A body the 16-bit length field cannot describe would go out as a corrupt frame.
TEST(SmpRequests, RefuseABodyTooLongForTheLengthField) {
  // The 14 bytes are 1 for the map, 4 for "off", 1 for the offset, 5 for "data" and 3 for the
  // string head. With 65521 data bytes the body is exactly 65535.
  const Bytes fits(0xFFFF - 14, 0x55);  // 14 bytes of map, keys, offset and string head
  const auto ok = build_image_upload_req(1, 1, 0, {}, fits);
  ASSERT_TRUE(ok) << display(ok.error());
  EXPECT_EQ(ok->size(), kHeaderBytes + 0xFFFF);
  EXPECT_EQ((*ok)[2], 0xFF);
  EXPECT_EQ((*ok)[3], 0xFF);

  // One data byte more makes the body 65536, which would be written as 0 in 16 bits.
  const Bytes too_long(0xFFFF - 13, 0x55);
  const auto refused = build_image_upload_req(1, 1, 0, {}, too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()),
            "CBOR encoding failed: body of 65536 bytes does not fit an SMP frame");
}

struct FrameCase {
  const char* name;
  Bytes input;
  std::variant<SmpFrame, std::string> expect;
};

// The rows fix the order of checks: eight header bytes first, then the op, then the announced
// length against what arrived. The op is the low three bits of the first byte, so 0B gives 3, 0F
// gives 7 and F9 gives 1.
const FrameCase kFrames[] = {
    {"seven bytes", hex("03 00 00 00 00 01 07"), "SMP frame too short: 7 bytes"},
    {"seven bytes with op 4: length first", hex("04 00 00 00 00 01 07"),
     "SMP frame too short: 7 bytes"},
    {"op 3 under version bits", hex("0B 00 00 02 00 01 07 00 A0 A0"),
     SmpFrame{{3, 0, 2, 1, 7, 0}, hex("A0 A0")}},
    {"op 4", hex("04 00 00 00 00 01 07 00"), "invalid SMP op: 4"},
    {"op 7 before the length check", hex("0F 00 00 0A 00 01 07 00"), "invalid SMP op: 7"},
    {"10 body bytes announced, 5 sent", hex("01 00 00 0A 00 01 07 00 01 02 03 04 05"),
     "SMP frame too short: 13 bytes"},
    {"bytes after the body are ignored", hex("03 00 00 02 00 01 07 01 A1 60 DE AD BE EF"),
     SmpFrame{{3, 0, 2, 1, 7, 1}, hex("A1 60")}},
    {"empty body", hex("01 00 00 00 00 01 07 00"), SmpFrame{{1, 0, 0, 1, 7, 0}, {}}},
    {"flags pass through, group is big-endian", hex("F9 5A 00 01 01 02 FE 33 A0"),
     SmpFrame{{1, 0x5A, 1, 0x0102, 0xFE, 0x33}, hex("A0")}},
};

TEST(SmpFrameParse, Table) {
  for (const auto& c : kFrames) {
    SCOPED_TRACE(c.name);
    const auto got = parse_smp_frame(c.input);
    if (const auto* frame = std::get_if<SmpFrame>(&c.expect)) {
      ASSERT_TRUE(got) << display(got.error());
      EXPECT_EQ(*got, *frame);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(display(got.error()), std::get<std::string>(c.expect));
    }
  }
}

TEST(SmpFrameParse, ReadsWhatTheBuildersWrite) {
  const auto request = build_image_upload_req(4, 300, 9999, kSha, kChunk);
  ASSERT_TRUE(request);
  const auto frame = parse_smp_frame(*request);
  ASSERT_TRUE(frame);
  // The length 17 is 1 for the map, 4 + 3 for the offset pair and 5 + 4 for the data pair.
  EXPECT_EQ(frame->header, (SmpHeader{kOpWrite, 0, 17, kGroupImage, 4, kIdImageUpload}));
  EXPECT_EQ(frame->body, Bytes(request->begin() + 8, request->end()));
}

}  // namespace
}  // namespace kestrival::protocol::smp
