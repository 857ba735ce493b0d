// The system probes behind the snapshot (model status, permissions, the input method's system
// state) and the local model's warm-up.
#pragma once

#include <chrono>

#include "kestrival/asr/config.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

// Probes on the blocking pool and stores the results (the model status only while the
// recognition settings are still those probed) with `last_probe_at`; sends no event.
void refresh_system_probes(const KestrivalEngine& engine, const sync::Context& ctx);

// A snapshot may show probes at most this old; older ones are refreshed first.
inline constexpr std::chrono::milliseconds kProbeFreshness{1500};

// The snapshot the snapshot command answers: the probes refreshed first when the last refresh
// is more than kProbeFreshness ago.
[[nodiscard]] AppSnapshot fresh_snapshot(const KestrivalEngine& engine, const sync::Context& ctx);

// Whether the configuration wants the local model warm: the local provider, without WeChat
// dictation.
[[nodiscard]] bool wants_local_warmup(const config::AppConfig& config);

// When the configuration wants it: a task that loads the worker ("SenseVoice warmup: {}" on
// standard error when that fails), then probes and emits a snapshot. Returns at once. While a
// warm-up runs, later calls collapse into one more warm-up: each would otherwise restart the
// worker with settings already replaced. A warm-up reads the settings when it runs, and runs
// only while the configuration still wants it.
void verify_local_model(const KestrivalEngine& engine);
// Drops a queued warm-up that the configuration no longer wants; a running one goes on.
void withdraw_unwanted_warmup(const KestrivalEngine& engine);

}  // namespace kestrival::core::engine
