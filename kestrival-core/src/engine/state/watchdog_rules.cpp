/*
 * Pure decisions for the watchdog: every input, the time included, arrives as an argument, so the
 * same values give the same answer.
 */
#include "engine/state/watchdog_rules.hpp"

#include "engine/state/state.hpp"

namespace kestrival::core::engine {

StallAction stall_action(std::optional<sync::Clock::time_point> last_frame_at, std::uint32_t frames,
                         sync::Clock::time_point now, sync::Clock::duration limit) {
  if (!last_frame_at || now - *last_frame_at <= limit) return StallAction::None;
  return frames >= kSalvageMinFrames ? StallAction::Salvage : StallAction::Close;
}

bool is_idle_check_tick(std::uint32_t tick, std::uint32_t every) {
  // Zero switches the check off; testing it first avoids a modulo by zero.
  return every != 0 && tick % every == 0;
}

}  // namespace kestrival::core::engine
