// MouseStatus: the device status the GATT session reports to the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kestrival/base/json/write.hpp"

namespace kestrival::protocol::status {

struct MouseStatus {
  std::optional<std::uint8_t> battery_percent;  // 0 to 100; none when unknown
  bool usb_charging = false;                    // nothing sets it yet
  std::int16_t rssi_dbm = 0;                    // nothing sets it yet

  // From a Battery Level (0x2A19) value: its first byte when it is at most 100, else an unknown
  // percentage. None for an empty value.
  [[nodiscard]] static std::optional<MouseStatus> from_battery_level(
      std::span<const std::uint8_t> value);

  bool operator==(const MouseStatus&) const = default;
};

// {"battery_percent":87,"usb_charging":false,"rssi_dbm":0}; an unknown percentage is null.
void write_json(json::Writer& w, const MouseStatus& status);

}  // namespace kestrival::protocol::status
