// The mouse's attribute UUIDs as the radio carries them, from the one header that names them.
#pragma once

#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/transport/gatt_identifiers.hpp"

namespace kestrival::sim {

inline platform::corebluetooth::CBUUID cbuuid(const crypto::Uuid& uuid) {
  return platform::corebluetooth::CBUUID::from_bytes(uuid.bytes);
}

}  // namespace kestrival::sim
