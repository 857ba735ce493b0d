/*
 * Checks how Bluetooth attribute texts become 128-bit UUIDs and back, which manager states yield
 * an error, and how a device is matched by target identifier or by name. The functions are called
 * directly with table rows or constants, so no radio or delegate is involved. The tests share no
 * mutable state and can run in any order.
 */
#include "kestrival/transport/ble_macos/device_identity.hpp"

#include <gtest/gtest.h>

#include "kestrival/transport/gatt_identifiers.hpp"

namespace kestrival::transport::ble_macos {
namespace {

// Compared character for character with the error for state 3, so a change of wording or
// punctuation has to be made on both sides.
constexpr std::string_view kPermissionRefusedText =
    "未获得 macOS 蓝牙权限，请在「系统设置 → 隐私与安全性 → 蓝牙」中允许 Kestrival 访问蓝牙";

// Four digits fill the lower half of the first group and eight fill all of it; the rest comes from
// the Bluetooth base UUID. A full text is only lower-cased. Text of another length or with non-hex
// digits gives the all-zero UUID instead of a failure.
TEST(DeviceIdentity, AttributeTextsExpandShortFormsOnTheBaseUuid) {
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"2A19", "00002a19-0000-1000-8000-00805f9b34fb"},
      {"180F", "0000180f-0000-1000-8000-00805f9b34fb"},
      {"0000FEF3", "0000fef3-0000-1000-8000-00805f9b34fb"},
      {"7A6F0001-8E21-4A31-9B55-766F6C736500", "7a6f0001-8e21-4a31-9b55-766f6c736500"},
      {"ZZZZ", "00000000-0000-0000-0000-000000000000"},
      {"12345", "00000000-0000-0000-0000-000000000000"},
      {"", "00000000-0000-0000-0000-000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(crypto::format_hyphenated(uuid_from_cbuuid_string(c.text)), c.expect);
  }
}

TEST(DeviceIdentity, PortUuidsRoundTripThroughTheirShortForms) {
  const auto battery = cb::CBUUID::with_string("180F");
  // Asserted because the value is dereferenced in the lines that follow.
  ASSERT_TRUE(battery);
  EXPECT_EQ(cbuuid_to_uuid(*battery), BATTERY_SERVICE_UUID);
  EXPECT_EQ(cbuuid_to_uuid(uuid_to_cbuuid(BATTERY_LEVEL_UUID)), BATTERY_LEVEL_UUID);
  // Equality must hold between a CBUUID parsed from "180F" and one converted from the full
  // constant, whichever form each was made from.
  EXPECT_EQ(uuid_to_cbuuid(BATTERY_SERVICE_UUID), *battery);
  EXPECT_EQ(cbuuid_to_uuid(uuid_to_cbuuid(AUDIO_SERVICE_UUID)), AUDIO_SERVICE_UUID);
}

// In CoreBluetooth's numbering 0 and 1 are unknown and resetting, which may still pass, and 5 is
// powered on. These give no error, nor do values outside the known range such as 9 and -1.
TEST(DeviceIdentity, OnlyDefiniteBadStatesHaveAnError) {
  struct Case {
    std::int64_t state;
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {0, std::nullopt},
      {1, std::nullopt},
      {2, "当前设备不支持低功耗蓝牙 (BLE)"},
      {3, kPermissionRefusedText},
      {4, "macOS 蓝牙未开启，请先打开系统蓝牙"},
      {5, std::nullopt},
      {9, std::nullopt},
      {-1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const auto error = state_to_error(c.state);
    // Once this holds, an error implies an expected text, so the dereference of c.text below is
    // valid.
    ASSERT_EQ(error.has_value(), c.text.has_value());
    if (error) {
      EXPECT_EQ(*error, TransportError::bluetooth(std::string(*c.text)));
    }
  }
}

// A target that is not blank decides alone: with another identifier, even the exact device name
// does not match. A blank or absent target falls back to a case-sensitive search for the product
// name inside either name.
TEST(DeviceIdentity, TargetRuleAndNameRule) {
  const auto id = *crypto::parse_uuid("5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  using O = std::optional<std::string_view>;
  struct Case {
    const char* name_of_case;
    O target;
    O name;
    O local_name;
    bool expect;
  };
  // Surrounding blanks and letter case of a target do not matter, but its hyphenated form does.
  // The ideographic space U+3000 counts as blank, so that row goes on to the name rule.
  const Case cases[] = {
      {"target, upper case, blanks around",
       O{"  5F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B \t"},
       {},
       {},
       true},
      {"target without hyphens", O{"5f1c2a3b4d5e4f608a7b9c0d1e2f3a4b"}, {}, {}, false},
      {"target in braces", O{"{5f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"}, {}, {}, false},
      {"other target, device name", O{"00000000-0000-0000-0000-000000000001"}, O{"Kestrival Mouse"},
       O{"Kestrival Mouse"}, false},
      {"blank target: name rule", O{" \u3000 "}, O{"Kestrival Mouse"}, {}, true},
      {"no target, exact name", {}, O{"Kestrival Mouse"}, {}, true},
      {"no target, name inside a longer text", {}, O{"My Kestrival Mouse 2"}, {}, true},
      {"no target, nameless, local name holds it", {}, {}, O{"Kestrival Mouse-A1"}, true},
      {"no target, other letter case", {}, O{"kestrival mouse"}, O{"KESTRIVAL MOUSE"}, false},
      {"no target, other device", {}, O{"Keyboard"}, {}, false},
      {"no target, no names", {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_of_case);
    EXPECT_EQ(matches_target_name_or_id(c.target, id, c.name, c.local_name), c.expect);
  }
}

}  // namespace
}  // namespace kestrival::transport::ble_macos
