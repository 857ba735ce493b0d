/*
 * Checks how MouseStatus::from_battery_level reads a battery value and how the result looks as
 * JSON.
 */
#include "kestrival/protocol/status.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrival::protocol::status {
namespace {

TEST(MouseStatus, FromBatteryLevel) {
  struct Case {
    std::vector<std::uint8_t> value;
    std::optional<MouseStatus> expect;
    const char* json;
  };
  // Only the first byte counts, so {42, 7} gives 42. A value above 100 still yields a status, with
  // a null percentage, whereas an empty value yields no status at all.
  const Case cases[] = {
      {{87}, MouseStatus{87}, R"({"battery_percent":87,"usb_charging":false,"rssi_dbm":0})"},
      {{100}, MouseStatus{100}, R"({"battery_percent":100,"usb_charging":false,"rssi_dbm":0})"},
      {{0}, MouseStatus{0}, R"({"battery_percent":0,"usb_charging":false,"rssi_dbm":0})"},
      {{101}, MouseStatus{}, R"({"battery_percent":null,"usb_charging":false,"rssi_dbm":0})"},
      {{255}, MouseStatus{}, R"({"battery_percent":null,"usb_charging":false,"rssi_dbm":0})"},
      {{42, 7}, MouseStatus{42}, R"({"battery_percent":42,"usb_charging":false,"rssi_dbm":0})"},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    const auto status = MouseStatus::from_battery_level(c.value);
    EXPECT_EQ(status, c.expect);
    // The empty value has no status to write, so its json text is not compared.
    if (status) {
      EXPECT_EQ(json::to_text(*status), c.json);
    }
  }
}

}  // namespace
}  // namespace kestrival::protocol::status
