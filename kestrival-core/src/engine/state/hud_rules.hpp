// The HUD hide timer's decision, as a function of the HUD and the generations.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrival/core/engine/state/records.hpp"

namespace kestrival::core::engine {

// A hide acts only when nothing newer happened to the HUD (the generation is unchanged) and the
// HUD shows an outcome (Done or Error): it becomes hidden and Idle, everything else kept.
// Returns the HUD to broadcast, or none when the hide does nothing.
[[nodiscard]] std::optional<HudState> apply_hud_hide(HudState& hud,
                                                     std::uint64_t current_generation,
                                                     std::uint64_t hide_generation);

}  // namespace kestrival::core::engine
