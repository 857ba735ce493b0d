/*
 * Checks how the two identifier types parse, print and compare. CBUUID takes short and hyphenated
 * text and prints the shortest form of the value, while PeripheralIdentifier refuses the short
 * form; both print in upper case.
 */
#include <gtest/gtest.h>

#include "kestrival/platform/corebluetooth.hpp"

namespace kestrival::platform::corebluetooth {
namespace {

TEST(CBUUID, WrittenFormsAndTheirUuidString) {
  struct Case {
    const char* text;
    const char* uuid_string;  // nullptr: refused
  };
  // A long UUID is shortened only when all the rest of it matches the Bluetooth base UUID: the row
  // ending in 34fc is one digit off and stays long. 12345678 does not fit in four digits and keeps
  // eight.
  const Case cases[] = {
      {"180F", "180F"},
      {"2a19", "2A19"},
      {"0000180f-0000-1000-8000-00805f9b34fb", "180F"},
      {"00001812-0000-1000-8000-00805F9B34FB", "1812"},
      {"12345678", "12345678"},
      {"12345678-0000-1000-8000-00805f9b34fb", "12345678"},
      {"0000FEF3", "FEF3"},
      {"7a6f0001-8e21-4a31-9b55-766f6c736500", "7A6F0001-8E21-4A31-9B55-766F6C736500"},
      {"0000180f-0000-1000-8000-00805f9b34fc", "0000180F-0000-1000-8000-00805F9B34FC"},
      {"180", nullptr},
      {"18G0", nullptr},
      {"7a6f00018e214a319b55766f6c736500", nullptr},
      {"{7a6f0001-8e21-4a31-9b55-766f6c736500}", nullptr},
      {"7a6f0001-8e21-4a31-9b55-766f6c73650", nullptr},
      {"7a6f0001-8e21-4a31-9b55_766f6c736500", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto uuid = CBUUID::with_string(c.text);
    if (c.uuid_string == nullptr) {
      EXPECT_FALSE(uuid.has_value());
      continue;
    }
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->uuid_string(), c.uuid_string);
  }
}

TEST(CBUUID, ShortAndLongFormsAreOneValue) {
  EXPECT_EQ(*CBUUID::with_string("180F"),
            *CBUUID::with_string("0000180F-0000-1000-8000-00805F9B34FB"));
  EXPECT_EQ(CBUUID::from_u16(0x2A19), *CBUUID::with_string("2A19"));
  EXPECT_NE(*CBUUID::with_string("180F"), *CBUUID::with_string("2A19"));
  // Equal values must hash alike, or an unordered container would keep the two spellings as
  // separate keys.
  EXPECT_EQ(std::hash<CBUUID>{}(CBUUID::from_u16(0x180F)),
            std::hash<CBUUID>{}(*CBUUID::with_string("0000180f-0000-1000-8000-00805f9b34fb")));
}

TEST(PeripheralIdentifier, ParsesTheHyphenatedFormAndWritesUpperCase) {
  auto id = PeripheralIdentifier::with_string("c0ffee00-1234-4abc-8def-0123456789ab");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->uuid_string(), "C0FFEE00-1234-4ABC-8DEF-0123456789AB");
  // The printed upper-case text parses back to the value read from lower case.
  EXPECT_EQ(PeripheralIdentifier::with_string(id->uuid_string()), id);
  EXPECT_FALSE(PeripheralIdentifier::with_string("180F").has_value());
  EXPECT_FALSE(PeripheralIdentifier::with_string("c0ffee0012344abc8def0123456789ab").has_value());
}

}  // namespace
}  // namespace kestrival::platform::corebluetooth
