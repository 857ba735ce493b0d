// What only the tests and benchmarks do to an engine: end it whole and wait for it to come to
// rest. The application's quit runs the engine's shutdown alone (control/connection.hpp), bounded,
// and leaves the rest to the process's exit, so the shipped handle has neither.
#pragma once

#include <chrono>

#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

// Ends everything the engine runs and waits for each: stops the root context and the hide
// timers, runs the application's shutdown (the stream worker, the re-transcription worker, the
// HID monitor, the connection, the recognition worker, the bridge), then ends every task still
// listed. The handle stays usable for reading the state.
void teardown(const KestrivalEngine& engine);

// Waits (in real time, at most `real_limit`) until nothing the engine was handed is in flight:
// no stream command, transport event, re-transcription job or HID input queued or being handled,
// no job of its blocking pool queued or running (the pool's other users' included), no HUD timer
// due or running. A wait on the clock inside one of them (a macro step's pause) keeps it in
// flight; the watchdog's ticks and the one-shot tasks are not counted. True when that happened.
[[nodiscard]] bool wait_idle(const KestrivalEngine& engine,
                             std::chrono::milliseconds real_limit = std::chrono::seconds(20));

}  // namespace kestrival::core::engine
