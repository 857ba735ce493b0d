// The tests' one way into the engine's insides: the state, its lock and the handle's parts (the
// operation locks, the task list and slots, the channel senders) are the engine's own, and a
// test or benchmark that must set up or look at what no operation reaches takes them here.
// Everything else goes through the handle's accessors and the engine's operations. Outside the
// shipped library: only test and benchmark binaries see this folder (kestrival-core-engine-seam).
#pragma once

#include "engine/state/parts.hpp"
#include "engine/state/state.hpp"

namespace kestrival::core::engine {

// The state behind `engine`, under the exclusive side of its lock while the guard lives.
[[nodiscard]] inline EngineCell::Write write_state(const KestrivalEngine& engine) {
  return parts(engine).inner->write();
}
// The state behind `engine`, under the shared side of its lock while the guard lives.
[[nodiscard]] inline EngineCell::Read read_state(const KestrivalEngine& engine) {
  return parts(engine).inner->read();
}

}  // namespace kestrival::core::engine
