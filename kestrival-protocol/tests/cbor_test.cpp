/*
 * Tests the CBOR writer and reader against fixed byte strings. The writer must choose the shortest
 * encoding; the reader must skip whole items, join chunked text and describe what it found.
 * Descriptions and errors are compared word for word, and the image-state decoder builds its own
 * messages from the same descriptions.
 */
#include "kestrival/protocol/cbor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "kestrival/testkit/hex_bytes.hpp"

namespace kestrival::protocol::cbor {
namespace {

using testkit::hex;
using Bytes = std::vector<std::uint8_t>;

// The integers sit on both sides of each change in width: up to 23 the value fits in the first
// byte, then it takes one, two, four or eight bytes more. Lengths and counts follow the same rule,
// so 24 bytes start with 58 18 and a map of 24 with B8 18.
TEST(CborWriter, ShortestForms) {
  struct Case {
    const char* name;
    std::function<void(Writer&)> write;
    Bytes expect;
  };
  const Case cases[] = {
      {"0", [](Writer& w) { w.uint(0); }, hex("00")},
      {"23 inline", [](Writer& w) { w.uint(23); }, hex("17")},
      {"24 in one byte", [](Writer& w) { w.uint(24); }, hex("18 18")},
      {"255", [](Writer& w) { w.uint(255); }, hex("18 FF")},
      {"256 in two bytes", [](Writer& w) { w.uint(256); }, hex("19 01 00")},
      {"65535", [](Writer& w) { w.uint(65535); }, hex("19 FF FF")},
      {"65536 in four bytes", [](Writer& w) { w.uint(65536); }, hex("1A 00 01 00 00")},
      {"2^32 - 1", [](Writer& w) { w.uint(0xFFFF'FFFF); }, hex("1A FF FF FF FF")},
      {"2^32 in eight bytes", [](Writer& w) { w.uint(0x1'0000'0000); },
       hex("1B 00 00 00 01 00 00 00 00")},
      {"2^64 - 1", [](Writer& w) { w.uint(~std::uint64_t{0}); }, hex("1B FF FF FF FF FF FF FF FF")},
      {"text", [](Writer& w) { w.text("hash"); }, hex("64 68 61 73 68")},
      {"empty bytes", [](Writer& w) { w.bytes({}); }, hex("40")},
      {"24 bytes take a length byte", [](Writer& w) { w.bytes(Bytes(24, 7)); },
       testkit::concat({hex("58 18"), Bytes(24, 7)})},
      {"booleans", [](Writer& w) { w.boolean(false), w.boolean(true); }, hex("F4 F5")},
      {"empty map", [](Writer& w) { w.map(0); }, hex("A0")},
      {"map of 24", [](Writer& w) { w.map(24); }, hex("B8 18")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new writer for each case, so data() holds the bytes of this case alone.
    Writer w;
    c.write(w);
    EXPECT_EQ(w.data(), c.expect);
  }
}

// skip() on one item, then what follows: the reader must land exactly behind the item.
TEST(CborReader, SkipsWholeItems) {
  struct Case {
    const char* name;
    Bytes item;
    std::string error;  // empty: skipped
  };
  // The nested items show why skip() must track depth: in BF 61 6B 9F 01 BF FF FF FF the three
  // closing breaks end the inner map, the array and the outer map in turn. A chunked string is
  // narrower, as its chunks must be definite strings of its own type.
  const Case cases[] = {
      {"integers", hex("1B 00 00 00 00 00 00 00 01"), ""},
      {"negative", hex("38 FF"), ""},
      {"text in chunks", hex("7F 61 61 62 62 62 FF"), ""},
      {"bytes in chunks", hex("5F 41 01 40 FF"), ""},
      {"nested definite", hex("A2 01 82 02 03 61 6B 80"), ""},
      {"nested indefinite", hex("BF 61 6B 9F 01 BF FF FF FF"), ""},
      {"tags and floats", hex("C1 D8 20 F9 3C 00"), ""},
      {"simple values", hex("82 F6 F8 FF"), ""},
      {"double", hex("FB 3F F8 00 00 00 00 00 00"), ""},
      {"float cut short", hex("FA 3F"), "unexpected end of input"},
      {"text chunk of another type", hex("7F 41 01 FF"),
       "invalid chunk in an indefinite text string"},
      {"nested indefinite chunk", hex("5F 5F FF FF"), "invalid chunk in an indefinite byte string"},
      {"indefinite integer", hex("1F"), "invalid initial byte 0x1f"},
      {"indefinite tag", hex("DF 00"), "invalid initial byte 0xdf"},
      {"reserved 30", hex("1E"), "invalid initial byte 0x1e"},
      {"stray break", hex("FF"), "unexpected break"},
      {"unterminated indefinite array", hex("9F 01 02"), "unexpected end of input"},
      {"map missing an entry", hex("A3 01 02 03"), "unexpected end of input"},
      {"text longer than the input", hex("7A 00 01 00 00 61"), "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = c.item;
    // 0x17 is the integer 23 in a single byte. Where an item is cut short, the marker is taken as
    // part of it: A3 01 02 03 promises three entries, the marker becomes the value of the second,
    // and the input ends before the third.
    input.push_back(0x17);  // a marker after the item
    Reader in(input);
    const auto skipped = in.skip();
    if (!c.error.empty()) {
      ASSERT_FALSE(skipped);
      EXPECT_EQ(skipped.error().description, c.error);
      continue;
    }
    ASSERT_TRUE(skipped) << skipped.error().description;
    // Had skip() stopped too early or too late, this read would fail or give something other than
    // 23.
    const auto marker = in.integer("the marker");
    ASSERT_TRUE(marker) << marker.error().description;
    EXPECT_EQ(marker->argument, 23u);
  }
}

TEST(CborReader, ReadsChunkedText) {
  // Two chunks, "1." and "3", closed by a break; the reader must join them without a trace of the
  // split.
  const Bytes input = hex("7F 62 31 2E 61 33 FF");
  Reader in(input);
  const auto text = in.text("a string");
  ASSERT_TRUE(text) << text.error().description;
  EXPECT_EQ(*text, "1.3");
}

TEST(CborReader, DescribesWhatItFound) {
  struct Case {
    Bytes item;
    std::string found;
  };
  // A negative integer is -1 minus its argument, so the largest argument, 2^64 - 1, must print as
  // -18446744073709551616, which no 64-bit type can hold. False, true, null and undefined have
  // words of their own, while F0 falls back to its number, 16.
  const Case cases[] = {
      {hex("05"), "integer `5`"},
      {hex("3B FF FF FF FF FF FF FF FF"), "integer `-18446744073709551616`"},
      {hex("40"), "byte string"},
      {hex("60"), "text string"},
      {hex("80"), "array"},
      {hex("A0"), "map"},
      {hex("C0 00"), "tagged item"},
      {hex("F4"), "boolean `false`"},
      {hex("F5"), "boolean `true`"},
      {hex("F6"), "null"},
      {hex("F7"), "undefined"},
      {hex("F9 3C 00"), "floating point"},
      {hex("F0"), "simple value `16`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    // Only the head is read, so the tag C0 is described without looking at the item it wraps. The
    // reader is a temporary and is gone after this line, while `head` is still used below.
    const auto head = Reader(c.item).peek();
    ASSERT_TRUE(head) << head.error().description;
    EXPECT_EQ(Reader::describe(*head), c.found);
  }
}

}  // namespace
}  // namespace kestrival::protocol::cbor
