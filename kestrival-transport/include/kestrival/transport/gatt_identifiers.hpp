// The mouse's GATT identifiers and the one audio format the client accepts. Named here once:
// the client's session and upload code and the simulated mouse both take them from this header.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestrival/base/crypto.hpp"

namespace kestrival::transport {

namespace detail {

constexpr std::uint8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  throw "not a hexadecimal digit";  // only reachable at compile time: a bad literal fails the build
}

}  // namespace detail

// A UUID from its hyphenated 8-4-4-4-12 literal, checked at compile time.
consteval crypto::Uuid uuid_literal(std::string_view text) {
  if (text.size() != 36) throw "a UUID literal has 36 characters";
  crypto::Uuid uuid;
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') throw "hyphens stand at 8, 13, 18 and 23";
      ++i;
      continue;
    }
    uuid.bytes[out++] =
        static_cast<std::uint8_t>(detail::hex_digit(text[i]) << 4 | detail::hex_digit(text[i + 1]));
    i += 2;
  }
  return uuid;
}

// Audio service: its stream carries the audio packets, its info characteristic the format.
inline constexpr crypto::Uuid AUDIO_SERVICE_UUID =
    uuid_literal("7a6f0001-8e21-4a31-9b55-766f6c736500");
inline constexpr crypto::Uuid AUDIO_STREAM_UUID =
    uuid_literal("7a6f0002-8e21-4a31-9b55-766f6c736500");
inline constexpr crypto::Uuid AUDIO_INFO_UUID =
    uuid_literal("7a6f0003-8e21-4a31-9b55-766f6c736500");

// Standard Battery Service and its Battery Level (one byte, percent), on the Bluetooth base UUID.
inline constexpr crypto::Uuid BATTERY_SERVICE_UUID =
    uuid_literal("0000180f-0000-1000-8000-00805f9b34fb");
inline constexpr crypto::Uuid BATTERY_LEVEL_UUID =
    uuid_literal("00002a19-0000-1000-8000-00805f9b34fb");

// Touch-pad settings: the gain byte is the pointer multiplier in half steps (1 = 0.5x, 8 = 4x).
inline constexpr crypto::Uuid TOUCHPAD_SERVICE_UUID =
    uuid_literal("7a6f0010-8e21-4a31-9b55-766f6c736500");
inline constexpr crypto::Uuid TOUCHPAD_GAIN_UUID =
    uuid_literal("7a6f0011-8e21-4a31-9b55-766f6c736500");

// MCUmgr SMP: requests are written without response, answers come back as notifications.
inline constexpr crypto::Uuid SMP_SERVICE_UUID =
    uuid_literal("8d53dc1d-1db7-4cd3-868b-8a527460aa84");
inline constexpr crypto::Uuid SMP_CHAR_UUID = uuid_literal("da2e7828-fbce-4e01-ae9e-261174997c48");

// Standard Human Interface Device service; only named in the query for connected peripherals.
inline constexpr crypto::Uuid HID_SERVICE_UUID =
    uuid_literal("00001812-0000-1000-8000-00805f9b34fb");

// The audio format characteristic's value, the only one accepted: version 1, mono, 16000 Hz
// (80 3E), 10000 us frames (10 27), 40-byte frames (28 00), little-endian.
inline constexpr std::array<std::uint8_t, 8> kSupportedAudioFormatBytes = {0x01, 0x01, 0x80, 0x3E,
                                                                           0x10, 0x27, 0x28, 0x00};

}  // namespace kestrival::transport
