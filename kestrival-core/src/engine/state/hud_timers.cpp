// HUD hide timers: each hide runs on the engine's timer thread after its delay, takes the state
// lock once, and broadcasts the hidden HUD only when its generation is still current.
#include "engine/state/hud_rules.hpp"
#include "engine/state/state.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

void KestrivalEngine::schedule_hud_hide(std::uint64_t generation,
                                        sync::Clock::duration delay) const {
  auto& runtime = *parts_->runtime;
  std::lock_guard lock(runtime.tasks_mutex);
  if (runtime.ended || !runtime.timers) return;
  // The timer keeps only the state and the event sender.
  (void)runtime.timers->call_after(
      delay, [state = parts_->inner, events = parts_->events, generation]() mutable {
        std::optional<HudState> hidden;
        {
          auto s = state->write();
          hidden = apply_hud_hide(s->hud, s->hud_generation, generation);
        }
        if (hidden) (void)events.send(CoreEvent::Hud{std::move(*hidden)});
      });
}

}  // namespace kestrival::core::engine
