// The outcome of matching one utterance: which macro, by which trigger, and the steps to run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestrival/input/macro_steps.hpp"

namespace kestrival::core::macros {

// (placeholder name, captured text)
using Capture = std::pair<std::string, std::string>;

// Owns copies; the macro list it came from is only read.
//   exact / template match: the macro's id and name, the trigger as written
//   spoken combination:     id "spoken-combo", name "快捷键 …", the utterance trimmed
//   chain:                  id "chained", names joined by " → ", normalised triggers by " + "
struct ResolvedVoiceMacro {
  std::string id;
  std::string name;
  std::string matched_trigger;
  std::vector<Capture> captures;  // one pair for a template match, else empty
  std::vector<input::MacroStep> steps;

  bool operator==(const ResolvedVoiceMacro&) const = default;
};

}  // namespace kestrival::core::macros
