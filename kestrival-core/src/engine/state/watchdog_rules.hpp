// The watchdog's decision about the open recording, as a function of its state and `now`.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrival/base/sync/clock.hpp"

namespace kestrival::core::engine {

enum class StallAction {
  None,     // no recording, or its latest packet is recent enough
  Close,    // stalled with at most 24 frames: kept as ".partial.wav"
  Salvage,  // stalled with at least 25 frames: finalised as ".wav" and recognised
};

// `last_frame_at`: the open recording's START or latest FRAME, none without a recording. A
// recording is stalled when strictly more than `limit` has passed since.
[[nodiscard]] StallAction stall_action(std::optional<sync::Clock::time_point> last_frame_at,
                                       std::uint32_t frames, sync::Clock::time_point now,
                                       sync::Clock::duration limit);

// Whether tick number `tick` (1 for the first) also checks for an idle recognition worker.
[[nodiscard]] bool is_idle_check_tick(std::uint32_t tick, std::uint32_t every);

}  // namespace kestrival::core::engine
