// The macro executor: a voice macro's steps carried out against the focused application.
//
// Blocks the calling thread until the last step is done (seconds at most, a child process may
// take longer); run it on a worker. Keeps no state between calls; two runs at once interleave.
#pragma once

#include <chrono>
#include <span>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/input/app_launcher.hpp"
#include "kestrival/input/injection.hpp"
#include "kestrival/input/input_error.hpp"
#include "kestrival/input/key_combo.hpp"
#include "kestrival/input/macro_steps.hpp"

namespace kestrival::input {

struct MacroTimings {
  std::chrono::milliseconds between_actions{25};   // after an action followed by another action
  std::chrono::milliseconds longest_delay{10000};  // a longer Delay is shortened to this
  KeyComboTimings key_combo;
};

// What the steps act on.
struct MacroPorts {
  InputPorts input;
  const LauncherConfig& launcher;
};

// Runs the steps in order and stops at the first failure (nothing done is undone):
// - KeyCombo: simulate_key_combo with the key through normalize_key_name; Cmd+C, Cmd+V and
//   Cmd+X with a terminal focused go through the selections instead (copy: the terminal's
//   selection to the clipboard, no key; paste: the clipboard to the primary selection too, then
//   the paste shortcut), so copy never sends the terminal's interrupt;
// - TypeText: nothing for an empty text, else typed (macos::send_unicode_text), its failure the
//   step's: a macro's text is not left in the clipboard;
// - OpenApp: open_application;
// - Delay: a sleep of min(ms, longest_delay), nothing for 0.
// Between two steps that are neither a Delay: a pause of `between_actions`. All failures are
// InputError::KeySimulationFailed. Sleeps run on ctx's clock; throws sync::Cancelled when ctx is
// stopped.
[[nodiscard]] Result<void, InputError> execute_macro_steps(const sync::Context& ctx,
                                                           const MacroPorts& ports,
                                                           std::span<const MacroStep> steps,
                                                           const MacroTimings& timings = {});

}  // namespace kestrival::input
