/*
 * Builds the text of a transport error from a prefix chosen by its kind and the error's own text;
 * streaming uses the same function, so both forms agree.
 */
#include "kestrival/transport/transport_error.hpp"

#include <cstdlib>
#include <string_view>

namespace kestrival::transport {
namespace {

std::string_view prefix(TransportError::Kind kind) {
  switch (kind) {
    case TransportError::Kind::Bluetooth:
      return "bluetooth error: ";
    case TransportError::Kind::DeviceNotFound:
      return "device not found: ";
    case TransportError::Kind::FirmwarePending:
      return "固件待确认：";
    case TransportError::Kind::FirmwareRolledBack:
      return "固件已回退：";
    case TransportError::Kind::ProtocolMismatch:
      return "protocol mismatch: ";
  }
  // Reached only by a value outside the listed kinds; a new kind needs its own case, with the
  // separator included in the prefix.
  std::abort();
}

}  // namespace

std::string to_string(const TransportError& error) {
  std::string text(prefix(error.kind));
  text += error.text;
  return text;
}

std::ostream& operator<<(std::ostream& out, const TransportError& error) {
  return out << to_string(error);
}

}  // namespace kestrival::transport
