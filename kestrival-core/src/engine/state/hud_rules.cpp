/*
 * Decides whether a due hide still applies, editing the caller's HUD in place and returning a copy
 * to broadcast; the caller holds the state lock.
 */
#include "engine/state/hud_rules.hpp"

namespace kestrival::core::engine {

std::optional<HudState> apply_hud_hide(HudState& hud, std::uint64_t current_generation,
                                       std::uint64_t hide_generation) {
  if (current_generation != hide_generation) return std::nullopt;
  if (hud.phase != HudPhase::Done && hud.phase != HudPhase::Error) return std::nullopt;
  hud.visible = false;
  hud.phase = HudPhase::Idle;
  return hud;
}

}  // namespace kestrival::core::engine
