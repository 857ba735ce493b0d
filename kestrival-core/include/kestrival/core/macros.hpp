// Voice macros: the record, the built-in set and the merge that brings a stored list up to date.
//
// JSON form: {"id":..,"name":..,"enabled":..,"triggers":[..],"steps":[..]}, all five keys
// required, unknown keys ignored; the positional form [id, name, enabled, triggers, steps] is
// read as well.
#pragma once

#include <string>
#include <vector>

#include "kestrival/base/json.hpp"
#include "kestrival/input/macro_steps.hpp"

namespace kestrival::core::macros {

struct VoiceMacro {
  std::string id;  // built-ins: "builtin-" + a kebab-case word; compared byte for byte
  std::string name;
  bool enabled = true;
  std::vector<std::string> triggers;  // priority order; "{name}" makes a template
  std::vector<input::MacroStep> steps;
  bool operator==(const VoiceMacro&) const = default;
};

// An enabled macro with one key-combination step.
VoiceMacro key_macro(std::string id, std::string name, std::vector<std::string> triggers,
                     std::vector<input::KeyModifier> modifiers, std::string key);

// A fresh copy of the 56 built-in macros, in their fixed order, all enabled.
std::vector<VoiceMacro> default_voice_macros();

// Rewrites legacy "Spotlight, type the name, Enter" launch macros into one `open_app` step, then
// appends, in built-in order, every built-in whose id the list lacks. Existing macros are never
// removed, reordered or replaced.
void merge_missing_builtin_macros(std::vector<VoiceMacro>& macros);

[[nodiscard]] json::Status read_json(json::Input in, VoiceMacro& out);
void write_json(json::Writer& w, const VoiceMacro& macro);

}  // namespace kestrival::core::macros
