#include "kestrival/protocol/byte_reader.hpp"

#include <gtest/gtest.h>

#include "kestrival/testkit/hex_bytes.hpp"

namespace kestrival::protocol {
namespace {

using testkit::hex;

TEST(ByteReader, ReadsBothByteOrders) {
  const auto bytes = hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15");
  ByteReader in(bytes);
  EXPECT_EQ(in.u8(), 0x01);
  EXPECT_EQ(in.u16le(), 0x0302);
  EXPECT_EQ(in.u16be(), 0x0405);
  EXPECT_EQ(in.u32le(), 0x09080706u);
  EXPECT_EQ(in.u32be(), 0x0A0B0C0Du);
  EXPECT_EQ(in.u64be(), 0x0E0F101112131415u);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_FALSE(in.overrun());
}

// A read that does not fit consumes nothing, returns zero, and poisons every later read.
TEST(ByteReader, OverrunIsSticky) {
  const auto bytes = hex("AA BB CC");
  ByteReader in(bytes);
  EXPECT_EQ(in.u16le(), 0xBBAA);
  EXPECT_EQ(in.u32le(), 0u);
  EXPECT_TRUE(in.overrun());
  EXPECT_EQ(in.u8(), 0);  // the CC byte is there, but the reader has failed
  EXPECT_TRUE(in.take(1).empty());
  EXPECT_TRUE(in.rest().empty());
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(ByteReader, TakeAndRest) {
  const auto bytes = hex("01 02 03 04 05");
  ByteReader in(bytes);
  const auto two = in.take(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1], 0x02);
  EXPECT_TRUE(in.take(0).empty());
  const auto rest = in.rest();
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0], 0x03);
  EXPECT_TRUE(in.rest().empty());
  EXPECT_FALSE(in.overrun());
  EXPECT_TRUE(in.take(1).empty());
  EXPECT_TRUE(in.overrun());
}

}  // namespace
}  // namespace kestrival::protocol
