// The tests' one way into the engine's state: its type and its lock are the engine's own, and a
// test that must set up or look at what no operation reaches takes the lock here. Everything
// else goes through the handle's accessors and the engine's operations.
#pragma once

#include "engine/state/state.hpp"

namespace kestrival::core::engine {

// The state behind `engine`, under the exclusive side of its lock while the guard lives.
[[nodiscard]] inline EngineCell::Write write_state(const KestrivalEngine& engine) {
  return engine.inner->write();
}
// The state behind `engine`, under the shared side of its lock while the guard lives.
[[nodiscard]] inline EngineCell::Read read_state(const KestrivalEngine& engine) {
  return engine.inner->read();
}

}  // namespace kestrival::core::engine
