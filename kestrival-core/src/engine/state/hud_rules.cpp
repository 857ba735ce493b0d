#include "engine/state/hud_rules.hpp"

namespace kestrival::core::engine {

std::optional<HudState> apply_hud_hide(HudState& hud, std::uint64_t current_generation,
                                       std::uint64_t hide_generation) {
  if (current_generation != hide_generation) return std::nullopt;
  if (hud.phase != "done" && hud.phase != "error") return std::nullopt;
  hud.visible = false;
  hud.phase = "idle";
  return hud;
}

}  // namespace kestrival::core::engine
