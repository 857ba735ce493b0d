// TransportError: why the BLE transport or a firmware upload could not do what was asked.
#pragma once

#include <ostream>
#include <string>

namespace kestrival::transport {

struct TransportError {
  // In declaration order; each carries one text, shown after its prefix.
  enum class Kind {
    Bluetooth,           // "bluetooth error: {}": state, permission, worker, link, GATT, time-outs
    DeviceNotFound,      // "device not found: {}": no mouse within the search limit
    FirmwarePending,     // "固件待确认：{}": the new image is not confirmed yet
    FirmwareRolledBack,  // "固件已回退：{}": the mouse came back on its previous image
    ProtocolMismatch,    // "protocol mismatch: {}": a missing characteristic, a wrong format...
  };

  Kind kind;
  std::string text;

  static TransportError bluetooth(std::string text) { return {Kind::Bluetooth, std::move(text)}; }
  static TransportError device_not_found(std::string text) {
    return {Kind::DeviceNotFound, std::move(text)};
  }
  static TransportError firmware_pending(std::string text) {
    return {Kind::FirmwarePending, std::move(text)};
  }
  static TransportError firmware_rolled_back(std::string text) {
    return {Kind::FirmwareRolledBack, std::move(text)};
  }
  static TransportError protocol_mismatch(std::string text) {
    return {Kind::ProtocolMismatch, std::move(text)};
  }

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// The display text: the kind's prefix followed by the text, unchanged.
[[nodiscard]] std::string to_string(const TransportError& error);
std::ostream& operator<<(std::ostream& out, const TransportError& error);

}  // namespace kestrival::transport
