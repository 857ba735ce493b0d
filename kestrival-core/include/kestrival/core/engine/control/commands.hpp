// The engine operations behind the touch-pad, input-method, HUD, voice-macro and log commands.
// Each holds the state lock only for its short steps, never across a wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/engine/control/macro_utterance.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/input/ime/status.hpp"

namespace kestrival::core::engine {

// Reads (`gain` none) or sets the connected mouse's touch-pad gain: the gain in effect, 1..8.
[[nodiscard]] Result<std::uint8_t, std::string> touchpad_gain(const KestrivalEngine& engine,
                                                              const sync::Context& ctx,
                                                              std::string_view address,
                                                              std::optional<std::uint8_t> gain);

// Registers and enables the companion input method; the bridge's status afterwards.
[[nodiscard]] Result<input::ime::ImeStatus, std::string> enable_native_ime(
    const KestrivalEngine& engine, const sync::Context& ctx);

// Hides the HUD at once; pending hide timers no longer act.
void dismiss_hud(const KestrivalEngine& engine);

// Runs a macro's stored steps by its id, enabled or not: the summary text.
[[nodiscard]] Result<std::string, std::string> execute_macro_by_id(const KestrivalEngine& engine,
                                                                   const sync::Context& ctx,
                                                                   std::string_view macro_id);

// Matches `utterance` against the voice macros, running the match's steps when `execute`.
[[nodiscard]] Result<MacroTestResult, std::string> test_macro_utterance(
    const KestrivalEngine& engine, const sync::Context& ctx, std::string_view utterance,
    bool execute);

// The patch that puts the built-in macros back and switches voice macros on.
[[nodiscard]] json::Value default_macros_patch();
// default_macros_patch() applied through patch_config: the snapshot afterwards.
[[nodiscard]] Result<AppSnapshot, std::string> reset_default_macros(const KestrivalEngine& engine,
                                                                    const sync::Context& ctx);

// Empties the log but for one line saying so; the snapshot afterwards.
[[nodiscard]] AppSnapshot clear_logs(const KestrivalEngine& engine);

}  // namespace kestrival::core::engine
