/*
 * Turns a battery level value into a mouse status and writes a status as JSON.
 */
#include "kestrival/protocol/status.hpp"

namespace kestrival::protocol::status {
namespace {

constexpr std::uint8_t kMaxPercent = 100;

}  // namespace

std::optional<MouseStatus> MouseStatus::from_battery_level(std::span<const std::uint8_t> value) {
  if (value.empty()) return std::nullopt;
  MouseStatus status;
  // A first byte of 101 or more still yields a status, with the percentage left at its default;
  // only an empty value yields none.
  if (value.front() <= kMaxPercent) status.battery_percent = value.front();
  return status;
}

void write_json(json::Writer& w, const MouseStatus& status) {
  w.begin_object()
      .field("battery_percent", status.battery_percent)
      .field("usb_charging", status.usb_charging)
      .field("rssi_dbm", status.rssi_dbm)
      .end_object();
}

}  // namespace kestrival::protocol::status
