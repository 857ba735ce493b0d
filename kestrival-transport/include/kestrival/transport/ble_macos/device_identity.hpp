// How the CoreBluetooth worker names devices and attributes, and which device is the mouse.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrival/base/crypto.hpp"
#include "kestrival/platform/corebluetooth.hpp"
#include "kestrival/transport/transport_error.hpp"

namespace kestrival::transport::ble_macos {

namespace cb = platform::corebluetooth;

// The mouse's advertised and default display name (15 bytes).
inline constexpr std::string_view kDeviceName = "Kestrival Mouse";

// The peripheral's host identifier; the nil UUID when its text is not a UUID.
[[nodiscard]] crypto::Uuid peripheral_id(const cb::CBPeripheral& peripheral);

// A CBUUID's text form as a 128-bit UUID: 4- and 8-character short forms expand on the
// Bluetooth base UUID, other texts are read as they are; the nil UUID when that is no UUID.
[[nodiscard]] crypto::Uuid uuid_from_cbuuid_string(std::string_view text);
[[nodiscard]] crypto::Uuid cbuuid_to_uuid(const cb::CBUUID& uuid);
// Handed over in the 36-character form; the host treats it as the short form's equal.
[[nodiscard]] cb::CBUUID uuid_to_cbuuid(const crypto::Uuid& uuid);

// The user-facing error of a manager state: only unsupported (2), unauthorized (3) and powered
// off (4) have one; every other value means ready (5) or not known yet.
[[nodiscard]] std::optional<TransportError> state_to_error(std::int64_t state);

// With a target (not blank after trimming white space): the identifier's hyphenated text equals
// the trimmed target, ASCII letter case ignored; names are not consulted. Without: the name or
// the local name holds kDeviceName, byte for byte.
[[nodiscard]] bool matches_target_name_or_id(std::optional<std::string_view> target,
                                             const crypto::Uuid& id,
                                             std::optional<std::string_view> name,
                                             std::optional<std::string_view> local_name);

// The target trimmed, or none when it is absent or blank.
[[nodiscard]] std::optional<std::string_view> trimmed_target(
    std::optional<std::string_view> target);

// Whether the identifier's hyphenated text equals `trimmed` (ASCII letter case ignored).
[[nodiscard]] bool id_matches(const crypto::Uuid& id, std::string_view trimmed);

}  // namespace kestrival::transport::ble_macos
