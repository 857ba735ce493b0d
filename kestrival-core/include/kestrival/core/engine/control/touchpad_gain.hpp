// The touch-pad gain request of the command: which session may take it, and one request sent
// to it with its own reply and time limit. Nothing here touches the engine state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/bounded.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/transport/transport_event.hpp"

namespace kestrival::core::engine {

using TouchpadSender = sync::bounded::Sender<transport::TouchpadRequest>;

// How long the command waits for the session's answer.
inline constexpr auto kTouchpadReplyLimit = std::chrono::seconds(10);

// The engine's view of the connected session, copied under the read lock.
struct TouchpadLink {
  const std::optional<transport::ConnectedDeviceInfo>& device;
  const std::optional<TouchpadSender>& sender;
  bool audio_paused = false;
};

// A gain outside 1..=8: the range text; else none.
[[nodiscard]] std::optional<std::string> check_touchpad_gain(std::optional<std::uint8_t> gain);

// The sender to use for a request naming `address`, or the reason there is none.
[[nodiscard]] Result<TouchpadSender, std::string> touchpad_sender_for(const TouchpadLink& link,
                                                                      std::string_view address);

// Queues one request without waiting and waits for its answer at most `limit`: the gain the
// mouse holds, or the failure's text. Throws sync::Cancelled when ctx is stopped.
[[nodiscard]] Result<std::uint8_t, std::string> request_touchpad_gain(
    const sync::Context& ctx, TouchpadSender& sender, std::optional<std::uint8_t> gain,
    sync::Clock::duration limit = kTouchpadReplyLimit);

}  // namespace kestrival::core::engine
