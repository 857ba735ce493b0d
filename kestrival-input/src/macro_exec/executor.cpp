/*
 * Runs the steps of a macro in order and returns the error of the first one that fails; the steps
 * after it are not run. Each step is dispatched by its type to the keyboard, the application
 * launcher or a wait.
 */
#include <algorithm>
#include <type_traits>
#include <utility>

#include "kestrival/base/sync/wait.hpp"
#include "kestrival/input/macos.hpp"
#include "kestrival/input/macro_executor.hpp"
#include "terminal_shortcuts.hpp"

namespace kestrival::input {
namespace {

Result<void, InputError> run_step(const sync::Context& ctx, const MacroPorts& ports,
                                  const MacroStep& step, const MacroTimings& timings) {
  return std::visit(
      [&](const auto& s) -> Result<void, InputError> {
        using Step = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<Step, MacroStep::KeyCombo>) {
          // A value here, even an error, means that the shortcut was handled; only an empty
          // optional goes on to the ordinary key combination.
          if (auto done = run_terminal_shortcut(ports.input, s)) return std::move(*done);
          return simulate_key_combo(ctx, ports.input.keyboard, s.modifiers,
                                    normalize_key_name(s.key), timings.key_combo);
        } else if constexpr (std::is_same_v<Step, MacroStep::TypeText>) {
          // Empty text succeeds before send_unicode_text can check for trust.
          if (s.text.empty()) return {};
          return macos::send_unicode_text(ports.input.keyboard, s.text);
        } else if constexpr (std::is_same_v<Step, MacroStep::OpenApp>) {
          return open_application(ctx, ports.launcher, s.app);
        } else {
          // The limit is applied while the value is still unsigned, so a huge delay cannot
          // overflow the signed milliseconds. With a limit of 5000, a step of 8000 waits 5000. The
          // result of the sleep is dropped, so an interrupted wait does not fail the step.
          const auto longest = static_cast<std::uint64_t>(timings.longest_delay.count());
          if (s.ms > 0)
            (void)sync::sleep_for(ctx, std::chrono::milliseconds(std::min(s.ms, longest)));
          return {};
        }
      },
      step.value);
}

bool is_delay(const MacroStep& step) {
  return std::holds_alternative<MacroStep::Delay>(step.value);
}

}  // namespace

Result<void, InputError> execute_macro_steps(const sync::Context& ctx, const MacroPorts& ports,
                                             std::span<const MacroStep> steps,
                                             const MacroTimings& timings) {
  // The index gives access to the next step, which decides on the pause: for KeyCombo, TypeText,
  // Delay, OpenApp the only automatic pause falls between the first two, and none follows the last
  // step.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (auto done = run_step(ctx, ports, steps[i], timings); !done) return done;
    // A Delay stands in for the pause on both of its sides.
    if (!is_delay(steps[i]) && i + 1 < steps.size() && !is_delay(steps[i + 1]))
      (void)sync::sleep_for(ctx, timings.between_actions);
  }
  return {};
}

}  // namespace kestrival::input
