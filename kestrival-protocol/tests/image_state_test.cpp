/*
 * Checks parse_image_state_rsp, which turns a CBOR body into an ImageStateResponse or a described
 * error, and the JSON form of ImageSlotInfo. Most inputs are rows of one table, written as raw
 * CBOR bytes or wrapped by one_slot and slot_with_hash, and each row expects either a whole
 * response or an exact error text. Separate tests cover the nesting cap and the JSON output. The
 * fuzz seeds must all parse, with or without an SMP frame around them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

#include "kestrival/protocol/smp.hpp"
#include "kestrival/testkit/fuzz_seeds.hpp"
#include "kestrival/testkit/hex_bytes.hpp"

namespace kestrival::protocol::smp {
namespace {

using testkit::hex;

// {"images": [<slot map>]}
Bytes one_slot(std::string_view slot_map) {
  // A1 opens a map of one pair, 66 a six-byte text key and 81 an array of one element, so slot_map
  // must encode exactly one CBOR item.
  Bytes out = hex("A1 66 69 6D 61 67 65 73 81");
  const Bytes slot = hex(slot_map);
  out.insert(out.end(), slot.begin(), slot.end());
  return out;
}

// {"slot": 0, "version": "1", "hash": <value>}
Bytes slot_with_hash(std::string_view value) {
  // A3 fixes the map at three pairs, so value must be exactly one CBOR item. A longer or shorter
  // one would shift the decoding and test something else.
  return one_slot("A3 64 73 6C 6F 74 00 67 76 65 72 73 69 6F 6E 61 31 64 68 61 73 68 " +
                  std::string(value));
}

// The expected result for slot_with_hash: rc is 0 because that body has no such key, and the flags
// keep their defaults.
ImageStateResponse slot0_with_hash(Bytes hash) {
  return {0, {{.slot = 0, .version = "1", .hash = std::move(hash)}}};
}

struct StateCase {
  const char* name;
  Bytes body;
  // The string leaves out the "CBOR decoding failed: " prefix, which the test adds before
  // comparing.
  std::variant<ImageStateResponse, std::string> expect;  // the response, or the description
};

// CBOR stores a negative integer as -1 - n, so 3A 7F FF FF FF is -1 - 2147483647 = -2147483648 and
// still fits i32, while 3A 80 00 00 00 is one below and is refused. Some rows fix which error
// wins: a repeated hash is reported before its second value is looked at, and a missing slot
// before a missing version. The rows with a length of eight FF bytes announce 2^64 - 1 bytes or
// elements, which must end as plain end of input rather than as an overflow or a huge allocation.
const StateCase kStateCases[] = {
    {"empty map", hex("A0"), ImageStateResponse{}},
    {"the mouse's answer with an extra key",
     hex("A2 66 69 6D 61 67 65 73 82 A6 64 73 6C 6F 74 00 67 76 65 72 73 69 6F 6E 65 31 2E 32 2E "
         "33 64 68 61 73 68 43 01 02 03 66 61 63 74 69 76 65 F5 69 63 6F 6E 66 69 72 6D 65 64 F5 "
         "68 62 6F 6F 74 61 62 6C 65 F5 A9 65 69 6D 61 67 65 00 64 73 6C 6F 74 01 67 76 65 72 73 "
         "69 6F 6E 65 31 2E 33 2E 30 64 68 61 73 68 42 04 05 68 62 6F 6F 74 61 62 6C 65 F5 67 70 "
         "65 6E 64 69 6E 67 F5 69 63 6F 6E 66 69 72 6D 65 64 F4 66 61 63 74 69 76 65 F4 69 70 65 "
         "72 6D 61 6E 65 6E 74 F4 6B 73 70 6C 69 74 53 74 61 74 75 73 00"),
     ImageStateResponse{0,
                        {{0, "1.2.3", {1, 2, 3}, true, true, false, true},
                         {1, "1.3.0", {4, 5}, false, false, true, true}}}},
    {"rc 8", hex("A1 62 72 63 08"), ImageStateResponse{8, {}}},
    {"rc -2^31", hex("A1 62 72 63 3A 7F FF FF FF"),
     ImageStateResponse{std::numeric_limits<std::int32_t>::min(), {}}},
    {"rc 2^31", hex("A1 62 72 63 1A 80 00 00 00"),
     "invalid value: integer `2147483648`, expected i32"},
    {"rc below -2^31", hex("A1 62 72 63 3A 80 00 00 00"),
     "invalid value: integer `-2147483649`, expected i32"},
    {"rc as text", hex("A1 62 72 63 61 30"), "invalid type: text string, expected i32"},
    {"rc twice", hex("A2 62 72 63 01 62 72 63 01"), "duplicate field `rc`"},
    {"skipped keys may repeat", hex("A3 61 78 01 61 78 02 62 72 63 01"), ImageStateResponse{1, {}}},
    {"skipped values of every kind",
     hex("A2 61 78 A4 61 61 83 01 A1 61 62 40 26 61 74 C1 FB 3F F8 00 00 00 00 00 00 61 6E F6 61 "
         "73 7F 62 61 62 61 63 FF 62 72 63 03"),
     ImageStateResponse{3, {}}},
    {"indefinite-length maps and array",
     hex("BF 66 69 6D 61 67 65 73 9F BF 64 73 6C 6F 74 01 67 76 65 72 73 69 6F 6E 63 32 2E 30 67 "
         "70 65 6E 64 69 6E 67 F5 FF FF 62 72 63 00 FF"),
     ImageStateResponse{0, {{.slot = 1, .version = "2.0", .pending = true}}}},
    {"byte-string keys name the same fields",
     hex("A2 42 72 63 06 46 69 6D 61 67 65 73 81 A3 44 73 6C 6F 74 03 47 76 65 72 73 69 6F 6E 61 "
         "39 46 61 63 74 69 76 65 F5"),
     ImageStateResponse{6, {{.slot = 3, .version = "9", .active = true}}}},
    {"integer key", hex("A1 01 02"),
     "invalid type: integer `1`, expected a text or byte string field name"},
    {"images as an empty byte string", hex("A1 66 69 6D 61 67 65 73 40"), ImageStateResponse{}},
    {"images as a byte string", hex("A1 66 69 6D 61 67 65 73 41 05"),
     "invalid type: integer `5`, expected struct ImageSlotInfo"},
    {"images holding an integer", hex("A1 66 69 6D 61 67 65 73 81 05"),
     "invalid type: integer `5`, expected struct ImageSlotInfo"},
    {"images as null", hex("A1 66 69 6D 61 67 65 73 F6"),
     "invalid type: null, expected a sequence"},
    {"slot without hash", one_slot("A2 64 73 6C 6F 74 00 67 76 65 72 73 69 6F 6E 61 31"),
     slot0_with_hash({})},
    {"hash as an array", slot_with_hash("83 01 02 03"), slot0_with_hash({1, 2, 3})},
    {"hash as an indefinite array", slot_with_hash("9F 01 02 03 FF"), slot0_with_hash({1, 2, 3})},
    {"hash in byte-string chunks", slot_with_hash("5F 41 01 42 02 03 FF"),
     slot0_with_hash({1, 2, 3})},
    {"hash array holding 256", slot_with_hash("82 01 19 01 00"),
     "invalid value: integer `256`, expected a CBOR byte string or byte sequence"},
    {"hash array holding -1", slot_with_hash("81 20"),
     "invalid value: integer `-1`, expected a CBOR byte string or byte sequence"},
    {"hash as text", slot_with_hash("63 61 62 63"),
     "invalid type: text string, expected a CBOR byte string or byte sequence"},
    {"hash as a tagged byte string", slot_with_hash("D8 18 41 01"),
     "invalid type: tagged item, expected a CBOR byte string or byte sequence"},
    {"hash twice",
     one_slot("A4 64 73 6C 6F 74 00 67 76 65 72 73 69 6F 6E 61 31 64 68 61 73 68 41 01 64 68 61 "
              "73 68 41 01"),
     "duplicate field `hash`"},
    {"hash twice, the second not bytes: the duplicate first",
     one_slot("A4 64 73 6C 6F 74 00 67 76 65 72 73 69 6F 6E 61 31 64 68 61 73 68 41 01 64 68 61 "
              "73 68 F6"),
     "duplicate field `hash`"},
    {"slot missing", one_slot("A1 67 76 65 72 73 69 6F 6E 61 31"), "missing field `slot`"},
    {"slot and version missing: slot first", one_slot("A0"), "missing field `slot`"},
    {"version missing", one_slot("A1 64 73 6C 6F 74 00"), "missing field `version`"},
    {"negative slot", one_slot("A2 64 73 6C 6F 74 20 67 76 65 72 73 69 6F 6E 61 31"),
     "invalid value: integer `-1`, expected u32"},
    {"slot 2^32",
     one_slot("A2 64 73 6C 6F 74 1B 00 00 00 01 00 00 00 00 67 76 65 72 73 69 6F 6E 61 31"),
     "invalid value: integer `4294967296`, expected u32"},
    {"slot 2^32 - 1", one_slot("A2 64 73 6C 6F 74 1A FF FF FF FF 67 76 65 72 73 69 6F 6E 61 31"),
     ImageStateResponse{0, {{.slot = 0xFFFF'FFFF, .version = "1"}}}},
    {"version as an integer", one_slot("A2 64 73 6C 6F 74 00 67 76 65 72 73 69 6F 6E 01"),
     "invalid type: integer `1`, expected a string"},
    {"version not UTF-8", one_slot("A2 64 73 6C 6F 74 00 67 76 65 72 73 69 6F 6E 61 FF"),
     "text string is not valid UTF-8"},
    {"flag as null",
     one_slot("A3 64 73 6C 6F 74 00 67 76 65 72 73 69 6F 6E 61 31 66 61 63 74 69 76 65 F6"),
     "invalid type: null, expected a boolean"},
    {"not a map", hex("80"), "invalid type: array, expected struct ImageStateResponse"},
    {"empty body", {}, "unexpected end of input"},
    {"map cut short", hex("A2 62 72 63 01"), "unexpected end of input"},
    {"byte string longer than the body", hex("A1 61 78 5B FF FF FF FF FF FF FF FF 00"),
     "unexpected end of input"},
    {"array count larger than the body", hex("A1 61 78 9B FF FF FF FF FF FF FF FF 00"),
     "unexpected end of input"},
    {"reserved additional information", hex("A1 61 78 1C"), "invalid initial byte 0x1c"},
    {"break outside a container", hex("A1 61 78 FF"), "unexpected break"},
};

TEST(ImageStateResponseParse, Table) {
  for (const auto& c : kStateCases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_image_state_rsp(c.body);
    // The alternative held by expect picks the branch. A row that expects a response compares the
    // whole struct, so fields absent from the body must come back with their defaults.
    if (const auto* response = std::get_if<ImageStateResponse>(&c.expect)) {
      ASSERT_TRUE(got) << display(got.error());
      EXPECT_EQ(*got, *response);
    } else {
      // Has to stop the test when parsing succeeded, since there is then no error for the next
      // lines to read.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, SmpError::Kind::CborDecode);
      EXPECT_EQ(display(got.error()), "CBOR decoding failed: " + std::get<std::string>(c.expect));
    }
  }
}

// Unknown values nested past the cap are refused instead of recursing without bound.
TEST(ImageStateResponseParse, RefusesNestingPastTheCap) {
  // 0x81 is an array of one element, so a run of them nests arrays around the final integer 0. A
  // depth of 2 gives A1 61 78 81 81 00, which is {"x": [[0]]}.
  const auto nested = [](std::size_t depth) {
    Bytes body = hex("A1 61 78");  // {"x": [[[...]]]}
    body.insert(body.end(), depth, 0x81);
    body.push_back(0x00);
    return body;
  };
  // The outer map is a container too, so this body has kMaxDepth - 1 containers inside one another
  // and must still be accepted.
  EXPECT_TRUE(parse_image_state_rsp(nested(cbor::Reader::kMaxDepth - 2)));
  // Each level costs one byte, so a body of only 100004 bytes asks for 100000 nested arrays. The
  // refusal has to come back as an ordinary error.
  const auto refused = parse_image_state_rsp(nested(100000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()), "CBOR decoding failed: nesting deeper than 32 levels");
}

// The hash is filled with 32 bytes so that its absence from the text cannot be put down to an
// empty field. The comparison is on exact text, so the order of the keys is fixed as well.
TEST(ImageSlotInfoJson, NeverWritesTheHash) {
  const ImageSlotInfo slot{1, "1.3.0", Bytes(32, 0xAB), false, true, true, true};
  EXPECT_EQ(json::to_text(slot),
            R"({"slot":1,"version":"1.3.0","active":false,"confirmed":true,"pending":true,)"
            R"("bootable":true})");
}

}  // namespace
}  // namespace kestrival::protocol::smp

namespace kestrival::protocol::smp {
namespace {

// The fuzz input is a notification: every seed is a frame around an image-state response, or
// such a response alone.
TEST(ImageStateFuzzSeeds, AreImageStateResponses) {
  for (const auto& seed : testkit::fuzz_seeds("kestrival-protocol", "smp_response")) {
    SCOPED_TRACE(seed.name);
    const auto frame = parse_smp_frame(seed.bytes);
    // A seed that does not parse as a frame is taken as a bare response. One that starts A1 66 69
    // 6D, for instance, would announce 0x696D = 26989 body bytes if read as a header, far more
    // than a short response holds, so the frame parser refuses it and the whole seed goes to the
    // CBOR parser.
    const Bytes body = frame ? frame->body : seed.bytes;
    const auto response = parse_image_state_rsp(body);
    ASSERT_TRUE(response) << display(response.error());
  }
}

}  // namespace
}  // namespace kestrival::protocol::smp
