// The image list request shared by the image-state read and the upload's check of slot 1.
#pragma once

#include "kestrival/transport/ble_macos/smp_exchange.hpp"

namespace kestrival::transport::ble_macos {

// Sends an image list request with `seq` and reads its slots; a refused request (rc) or an
// unreadable answer is a ProtocolMismatch.
[[nodiscard]] Result<std::vector<protocol::smp::ImageSlotInfo>, TransportError> read_slot_list(
    const sync::Context& ctx, SmpLink& link, std::uint8_t seq, const Timings& timings);

// A request that could not be built.
[[nodiscard]] TransportError build_failure(const protocol::smp::SmpError& error);

}  // namespace kestrival::transport::ble_macos
