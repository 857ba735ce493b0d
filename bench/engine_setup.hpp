// The engine set-up the engine benchmarks share: a blocking pool of four, a recognition runner
// on it, the input sources behind a fake port, and the input-method socket in the bench's home.
// Each bench adds its own recognition, delivery and recordings settings. Also the wait for a
// dictation's outcome.
#pragma once

#include <filesystem>
#include <memory>
#include <variant>

#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/threads.hpp"

namespace kestrival::bench {

inline core::engine::EngineSetup engine_setup(const std::filesystem::path& home,
                                              platform::FakeInputSources& sources,
                                              testkit::MainThreadRunner& main_loop) {
  core::engine::EngineSetup setup;
  setup.pool = std::shared_ptr<sync::BlockingPool>(sync::BlockingPool::start(4, "bench").value());
  setup.asr = std::make_shared<asr::AsrRunner>(*setup.pool);
  setup.ime_sources =
      std::make_shared<const input::ime::ImeInputSources>(sources, main_loop.main().poster());
  setup.ime_socket = {home / "ime.sock", false};
  return setup;
}

// Whether a dictation ended since `events` subscribed has its outcome recorded: its HUD shows the
// end (done or error), sent under the same write lock as the outcome.
inline bool outcome_recorded(sync::broadcast::Receiver<core::engine::CoreEvent>& events) {
  using core::engine::CoreEvent;
  using core::engine::HudPhase;
  return testkit::eventually([&] {
    while (auto event = events.try_recv()) {
      const auto* hud = std::get_if<CoreEvent::Hud>(&event->value);
      if (hud && (hud->hud.phase == HudPhase::Done || hud->hud.phase == HudPhase::Error))
        return true;
    }
    return false;
  });
}

}  // namespace kestrival::bench
