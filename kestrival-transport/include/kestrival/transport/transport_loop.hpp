// run_transport_loop: keeps the mouse connected, one GATT audio session after another.
#pragma once

#include <optional>
#include <string>

#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/watch.hpp"
#include "kestrival/transport/timings.hpp"
#include "kestrival/transport/transport_event.hpp"

namespace kestrival::transport {

inline constexpr std::string_view kConnectingText = "正在搜索并连接 Kestrival Mouse (BLE)…";

// Per attempt: Connecting, the session's own events, and Disconnected with the error's display
// text when (and only when) the session failed; then a pause of timings.retry_pause. Ends when
// the stop flag reads true before an attempt or after a session, or when the stop signal changes
// (or its sender goes) during the pause. Never gives up otherwise. Throws sync::Cancelled when
// ctx is stopped (the engine's abort).
void run_transport_loop(const sync::Context& ctx, std::optional<std::string> target,
                        EventSink events, sync::watch::Receiver<bool> stop, const Timings& timings);

}  // namespace kestrival::transport
