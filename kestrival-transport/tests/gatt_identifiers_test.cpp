/*
 * Pins the GATT identifiers and the supported audio format to values written out by hand, so that
 * a slip in a constant fails here. Each identifier goes both ways through the crypto helpers:
 * formatted to its hyphenated text and parsed back from it.
 */
#include "kestrival/transport/gatt_identifiers.hpp"

#include <gtest/gtest.h>

namespace kestrival::transport {
namespace {

TEST(GattIdentifiers, ReadAsTheirWrittenForms) {
  struct Case {
    crypto::Uuid uuid;
    const char* text;
  };
  const Case cases[] = {
      {AUDIO_SERVICE_UUID, "7a6f0001-8e21-4a31-9b55-766f6c736500"},
      {AUDIO_STREAM_UUID, "7a6f0002-8e21-4a31-9b55-766f6c736500"},
      {AUDIO_INFO_UUID, "7a6f0003-8e21-4a31-9b55-766f6c736500"},
      {BATTERY_SERVICE_UUID, "0000180f-0000-1000-8000-00805f9b34fb"},
      {BATTERY_LEVEL_UUID, "00002a19-0000-1000-8000-00805f9b34fb"},
      {TOUCHPAD_SERVICE_UUID, "7a6f0010-8e21-4a31-9b55-766f6c736500"},
      {TOUCHPAD_GAIN_UUID, "7a6f0011-8e21-4a31-9b55-766f6c736500"},
      {SMP_SERVICE_UUID, "8d53dc1d-1db7-4cd3-868b-8a527460aa84"},
      {SMP_CHAR_UUID, "da2e7828-fbce-4e01-ae9e-261174997c48"},
      {HID_SERVICE_UUID, "00001812-0000-1000-8000-00805f9b34fb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(crypto::format_hyphenated(c.uuid), c.text);
    EXPECT_EQ(crypto::parse_uuid(c.text), c.uuid);
  }
  // The same identifier in capitals, checked by the compiler: hex digits are read in either letter
  // case, and a mismatch stops the build before any test runs.
  static_assert(uuid_literal("7A6F0001-8E21-4A31-9B55-766F6C736500") == AUDIO_SERVICE_UUID);
}

TEST(GattIdentifiers, SupportedAudioFormatIsTheKnownDescriptor) {
  const std::array<std::uint8_t, 8> known = {0x01, 0x01, 0x80, 0x3E, 0x10, 0x27, 0x28, 0x00};
  EXPECT_EQ(kSupportedAudioFormatBytes, known);
}

}  // namespace
}  // namespace kestrival::transport
