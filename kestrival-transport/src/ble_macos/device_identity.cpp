/*
 * Converts between CoreBluetooth identifiers and crypto::Uuid, maps radio states to errors and
 * decides whether a discovered device is the wanted one. Identifiers that do not parse become a
 * default Uuid instead of an error.
 */
#include "kestrival/transport/ble_macos/device_identity.hpp"

#include <string>

#include "kestrival/base/text.hpp"
#include "texts.hpp"

namespace kestrival::transport::ble_macos {
namespace {

// The tail of the Bluetooth Base UUID, which 16-bit and 32-bit UUIDs leave out.
constexpr std::string_view kBaseSuffix = "-0000-1000-8000-00805f9b34fb";

bool holds_device_name(std::optional<std::string_view> text) {
  return text && text->find(kDeviceName) != std::string_view::npos;
}

}  // namespace

crypto::Uuid peripheral_id(const cb::CBPeripheral& peripheral) {
  const auto text = text::to_ascii_lowercase(peripheral.identifier().uuid_string());
  return crypto::parse_uuid(text).value_or(crypto::Uuid{});
}

// Short forms are filled up to 36 characters: "180F" becomes
// "0000180f-0000-1000-8000-00805f9b34fb", while eight digits only get the suffix.
crypto::Uuid uuid_from_cbuuid_string(std::string_view text) {
  std::string full;
  if (text.size() == 4) {
    full = "0000" + std::string(text) + std::string(kBaseSuffix);
  } else if (text.size() == 8) {
    full = std::string(text) + std::string(kBaseSuffix);
  } else {
    full = std::string(text);
  }
  return crypto::parse_uuid(text::to_ascii_lowercase(full)).value_or(crypto::Uuid{});
}

crypto::Uuid cbuuid_to_uuid(const cb::CBUUID& uuid) {
  return uuid_from_cbuuid_string(uuid.uuid_string());
}

cb::CBUUID uuid_to_cbuuid(const crypto::Uuid& uuid) {
  // The hyphenated form of a UUID is always accepted.
  return *cb::CBUUID::with_string(crypto::format_hyphenated(uuid));
}

// None means no lasting failure, not that the radio is ready: Unknown and Resetting give none as
// well.
std::optional<TransportError> state_to_error(std::int64_t state) {
  switch (static_cast<cb::CBManagerState>(state)) {
    case cb::CBManagerState::Unsupported:
      return TransportError::bluetooth(std::string(texts::kBleUnsupported));
    case cb::CBManagerState::Unauthorized:
      return TransportError::bluetooth(std::string(texts::kPermissionRefused));
    case cb::CBManagerState::PoweredOff:
      return TransportError::bluetooth(std::string(texts::kBluetoothOff));
    case cb::CBManagerState::Unknown:
    case cb::CBManagerState::Resetting:
    case cb::CBManagerState::PoweredOn:
      break;
  }
  return std::nullopt;  // also any value the enumeration does not name: the range is open
}

// A blank target counts as no target. The result is a view into the caller's text and must not
// outlive it.
std::optional<std::string_view> trimmed_target(std::optional<std::string_view> target) {
  if (!target) return std::nullopt;
  const auto trimmed = text::trim(*target);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool id_matches(const crypto::Uuid& id, std::string_view trimmed) {
  return text::eq_ignore_ascii_case(crypto::format_hyphenated(id), trimmed);
}

// A target is compared with the id alone, so a device name given as target matches nothing. Names
// count only when the target is absent or blank.
bool matches_target_name_or_id(std::optional<std::string_view> target, const crypto::Uuid& id,
                               std::optional<std::string_view> name,
                               std::optional<std::string_view> local_name) {
  if (const auto trimmed = trimmed_target(target)) return id_matches(id, *trimmed);
  return holds_device_name(name) || holds_device_name(local_name);
}

}  // namespace kestrival::transport::ble_macos
