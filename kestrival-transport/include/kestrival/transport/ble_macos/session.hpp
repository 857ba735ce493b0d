// run_ble_session: one audio connection to the mouse from its search to its end.
#pragma once

#include <optional>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/watch.hpp"
#include "kestrival/transport/timings.hpp"
#include "kestrival/transport/transport_error.hpp"
#include "kestrival/transport/transport_event.hpp"

namespace kestrival::transport::ble_macos {

// Finds, connects and sets up the mouse, sends Connected, then hands its notifications to
// `events` until the link is lost (the error), or the stop flag reads true or the engine drops
// the touch-pad sender (nothing). Audio packets go to `events` from the Bluetooth callback
// itself, after Connected and in the order received; none is sent once this returns or its stop
// path begins. Any change of `stop` during set-up, or its sender going away at any time, ends
// the session without an error. Never retries. Throws sync::Cancelled when ctx is stopped; the
// orderly end after a stop takes at most timings.unsubscribe + timings.disconnect.
[[nodiscard]] Result<void, TransportError> run_ble_session(const sync::Context& ctx,
                                                           const std::optional<std::string>& target,
                                                           EventSink events,
                                                           sync::watch::Receiver<bool> stop,
                                                           const Timings& timings);

// "设备音频格式不匹配: [01, 02, 80, 3e]": the value read, each byte in two lower-case digits.
[[nodiscard]] std::string format_mismatch_text(const std::vector<std::uint8_t>& value);

}  // namespace kestrival::transport::ble_macos
