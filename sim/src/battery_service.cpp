#include "battery_service.hpp"

#include "uuids.hpp"

namespace kestrival::sim {

cb::SimServiceSpec BatteryService::spec() const {
  using P = cb::CBCharacteristicProperties;
  cb::SimServiceSpec spec{cbuuid(transport::BATTERY_SERVICE_UUID)};
  if (present_) {
    spec.characteristics.push_back(
        {cbuuid(transport::BATTERY_LEVEL_UUID), notifies_ ? P::Read | P::Notify : P::Read});
  }
  return spec;
}

Bytes BatteryService::value() const {
  return faults_.empty_value ? Bytes{} : Bytes{level_};
}

cb::SimResponse BatteryService::read(cb::LinkId link, const cb::CBUUID& characteristic) {
  if (characteristic != cbuuid(transport::BATTERY_LEVEL_UUID))
    return MouseService::read(link, characteristic);
  if (faults_.read_error) return cb::SimResponse::fail(*faults_.read_error);
  return cb::SimResponse::ok(value());
}

void BatteryService::set_level(std::uint8_t level) {
  level_ = level;
  if (present_ && notifies_) mouse_.notify(cbuuid(transport::BATTERY_LEVEL_UUID), value());
}

}  // namespace kestrival::sim
