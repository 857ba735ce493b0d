// The SMP link to the mouse: a client of its own connected to the SMP characteristic, and one
// request-and-answer exchange over it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/protocol/smp.hpp"
#include "kestrival/transport/ble_macos/client.hpp"
#include "kestrival/transport/timings.hpp"
#include "kestrival/transport/transport_error.hpp"

namespace kestrival::transport::ble_macos {

inline constexpr std::string_view kNoSmpService =
    "设备未暴露 MCUmgr SMP 服务（请先通过 SWD 刷入带 MCUboot 的 OTA 固件）";

struct SmpLink {
  MacBleClient client;
  NotificationStream stream;
  FoundDevice device;
};

// A new client that found (within timings.firmware_find), connected, discovered the SMP service
// of, and subscribed to the SMP characteristic of the mouse. Throws sync::Cancelled when ctx is
// stopped; a passed ctx deadline is the failing step's time-out.
[[nodiscard]] Result<SmpLink, TransportError> open_smp_link(
    const sync::Context& ctx, const std::optional<std::string>& target, const Timings& timings);

// Writes `frame` (a request with sequence number `seq`) as a write command and waits for its
// answer among the SMP notifications: within timings.smp_request overall and
// timings.smp_notification per notification. Fragments are put together; the first frame whose
// seq is `seq` is the answer, whatever its op, group and id. Any other complete frame, and bytes
// that can never become a frame, are dropped from the buffer.
[[nodiscard]] Result<protocol::smp::SmpFrame, TransportError> smp_send_and_recv(
    const sync::Context& ctx, const MacBleClient& client, NotificationStream& stream,
    std::vector<std::uint8_t> frame, std::uint8_t seq, const Timings& timings);

}  // namespace kestrival::transport::ble_macos
