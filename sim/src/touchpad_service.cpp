/*
 * Serves the simulated mouse's gain byte over GATT. A read returns the stored byte unless a
 * read-back fault replaces it. A write must be exactly one byte long; the current write fault then
 * decides whether it is stored, clamped, replaced or ignored, and whether an answer goes out.
 * Requests for other characteristics go to the base class.
 */
#include "touchpad_service.hpp"

#include <algorithm>

#include "uuids.hpp"

namespace kestrival::sim {
namespace {

constexpr std::int64_t kAttInvalidLength = 13;

}  // namespace

cb::SimServiceSpec TouchpadService::spec() const {
  using P = cb::CBCharacteristicProperties;
  cb::SimServiceSpec spec{cbuuid(transport::TOUCHPAD_SERVICE_UUID)};
  // The service is listed either way, so without the characteristic discovery still finds it, but
  // empty.
  if (present_)
    spec.characteristics.push_back({cbuuid(transport::TOUCHPAD_GAIN_UUID), P::Read | P::Write});
  return spec;
}

cb::SimResponse TouchpadService::read(cb::LinkId link, const cb::CBUUID& characteristic) {
  if (characteristic != cbuuid(transport::TOUCHPAD_GAIN_UUID))
    return MouseService::read(link, characteristic);
  return cb::SimResponse::ok(faults_.read_back.value_or(Bytes{gain_}));
}

cb::SimResponse TouchpadService::write(cb::LinkId link, const cb::CBUUID& characteristic,
                                       const Bytes& data, bool with_response) {
  if (characteristic != cbuuid(transport::TOUCHPAD_GAIN_UUID))
    return MouseService::write(link, characteristic, data, with_response);
  if (data.size() != 1)
    return cb::SimResponse::fail({kAttInvalidLength, "The value's length is invalid."});
  using Write = TouchpadFaults::Write;
  switch (faults_.write) {
    case Write::Store:
      gain_ = data[0];
      return cb::SimResponse::ok();
    case Write::Clamp:
      // A written 12 is stored as 8, yet the answer is a plain success; just a read-back shows it.
      gain_ = std::clamp<std::uint8_t>(data[0], 1, 8);
      return cb::SimResponse::ok();
    case Write::Ignore:
      return cb::SimResponse::ok();
    case Write::StoreOther:
      gain_ = faults_.other;
      return cb::SimResponse::ok();
    case Write::NeverRespond:
      gain_ = data[0];
      return cb::SimResponse::silent();
  }
  return cb::SimResponse::silent();
}

}  // namespace kestrival::sim
