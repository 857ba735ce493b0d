// Brings a stored macro list up to date with the built-in set.
#include <algorithm>
#include <optional>
#include <string_view>

#include "kestrival/base/text.hpp"
#include "kestrival/core/macros.hpp"

namespace kestrival::core::macros {
namespace {

using input::KeyModifier;
using input::MacroStep;

// Cmd+Space or a lone "win": how older versions opened Spotlight.
bool opens_spotlight(const MacroStep& step) {
  const auto* combo = std::get_if<MacroStep::KeyCombo>(&step.value);
  if (combo == nullptr) return false;
  // Compares the whole list, so Cmd+Shift+Space does not count.
  if (combo->modifiers == std::vector<KeyModifier>{KeyModifier::Cmd}) {
    return text::eq_ignore_ascii_case(combo->key, "space");
  }
  return combo->modifiers.empty() && text::eq_ignore_ascii_case(combo->key, "win");
}

bool presses_enter(const MacroStep& step) {
  const auto* combo = std::get_if<MacroStep::KeyCombo>(&step.value);
  return combo != nullptr && combo->modifiers.empty() &&
         text::eq_ignore_ascii_case(combo->key, "enter");
}

// The first non-blank typed text, trimmed: the application the legacy macro searched for.
std::optional<std::string> typed_app_name(const std::vector<MacroStep>& steps) {
  for (const auto& step : steps) {
    const auto* typed = std::get_if<MacroStep::TypeText>(&step.value);
    if (typed == nullptr) continue;
    std::string_view name = text::trim(typed->text);
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

// Recognises the old launch sequence by its two ends and its length; the steps between are not
// checked beyond needing some typed text. Cmd+Space, typing " Notes ", Enter yields "Notes". With
// no typed text that is not blank, the macro is left alone.
std::optional<std::string> legacy_launch_target(const VoiceMacro& macro) {
  const auto& steps = macro.steps;
  if (steps.size() < 3 || steps.size() > 5) return std::nullopt;
  if (!opens_spotlight(steps.front()) || !presses_enter(steps.back())) return std::nullopt;
  return typed_app_name(steps);
}

bool has_id(const std::vector<VoiceMacro>& macros, const std::string& id) {
  return std::any_of(macros.begin(), macros.end(),
                     [&](const VoiceMacro& macro) { return macro.id == id; });
}

}  // namespace

// Rewrites old launch macros in place, then appends the built-ins whose id is absent. A stored
// macro with a built-in's id keeps its own name, triggers and enabled flag. Running it again
// changes nothing: a rewritten macro has one step, too few to be taken for a legacy one.
void merge_missing_builtin_macros(std::vector<VoiceMacro>& macros) {
  for (auto& macro : macros) {
    if (auto app = legacy_launch_target(macro)) {
      // The name is an owned copy, so replacing the steps it was read from is fine.
      macro.steps = {MacroStep::OpenApp{std::move(*app)}};
    }
  }
  for (auto& builtin : default_voice_macros()) {
    if (!has_id(macros, builtin.id)) macros.push_back(std::move(builtin));
  }
}

}  // namespace kestrival::core::macros
