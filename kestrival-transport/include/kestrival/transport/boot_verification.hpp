// What a slot list says about a firmware upload's boot, and which version runs. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/protocol/smp.hpp"
#include "kestrival/transport/transport_error.hpp"

namespace kestrival::transport {

// Success when the first active record with a hash holds `expected_hash` and is confirmed;
// FirmwareRolledBack when a confirmed other image runs while a record holds the expected hash
// without being pending; FirmwarePending otherwise.
[[nodiscard]] Result<void, TransportError> verify_boot(
    std::span<const protocol::smp::ImageSlotInfo> slots,
    std::span<const std::uint8_t> expected_hash);

// The version of the active record, else of the first slot 0 record; none when there is no such
// record or its version is blank.
[[nodiscard]] std::optional<std::string> active_slot_version(
    std::span<const protocol::smp::ImageSlotInfo> slots);

}  // namespace kestrival::transport
