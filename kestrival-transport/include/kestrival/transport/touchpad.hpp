// serve_touchpad_requests: answers the engine's touch-pad gain requests for one session.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/bounded.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/unique_function.hpp"
#include "kestrival/transport/transport_error.hpp"
#include "kestrival/transport/transport_event.hpp"

namespace kestrival::transport {

// Writes the requested gain (when there is one) and reads the gain back: the bytes read, a
// TransportError, or none when ctx's deadline passed first.
using TouchpadOperation =
    sync::UniqueFunction<std::optional<Result<std::vector<std::uint8_t>, TransportError>>(
        const sync::Context& ctx, std::optional<std::uint8_t> gain)>;

inline constexpr std::string_view kTouchpadInvalidReadBack = "鼠标回读的指针倍率无效或与请求不一致";
inline constexpr std::string_view kTouchpadTimedOut = "读写触控板设置超时";

// Answers the requests one at a time, in arrival order, each within `limit`, until every sender
// is gone and the channel is empty. A request whose requester stopped waiting is dropped without
// a write or read. Throws sync::Cancelled when ctx is stopped.
void serve_touchpad_requests(const sync::Context& ctx,
                             sync::bounded::Receiver<TouchpadRequest>& requests,
                             TouchpadOperation& operation, sync::Clock::duration limit);

}  // namespace kestrival::transport
