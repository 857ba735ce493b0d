// The utterance test of the voice macros: what matched, which steps would run, and the summary
// line for the user.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/json/write.hpp"
#include "kestrival/core/macros.hpp"
#include "kestrival/core/macros/resolved.hpp"
#include "kestrival/input/macro_steps.hpp"

namespace kestrival::core::engine {

// The id, name and trigger are all present exactly when `matched` is true.
struct MacroTestResult {
  bool matched = false;
  bool executed = false;
  std::optional<std::string> macro_id;
  std::optional<std::string> macro_name;
  std::optional<std::string> matched_trigger;
  std::vector<input::MacroStep> resolved_steps;
  std::string message;

  bool operator==(const MacroTestResult&) const = default;
};

// Keys in field order, absent values as null.
void write_json(json::Writer& w, const MacroTestResult& result);

// The utterance matched against `macros` when `enabled` (the whole switch), as a result that
// has not run anything. The match, when there is one, is in `match`.
struct MacroTestOutcome {
  MacroTestResult result;
  std::optional<macros::ResolvedVoiceMacro> match;
};
[[nodiscard]] MacroTestOutcome test_utterance(bool enabled,
                                              std::span<const macros::VoiceMacro> macros,
                                              std::string_view utterance);

// `result` after its steps ran without error.
[[nodiscard]] MacroTestResult as_executed(MacroTestResult result);

// The log line of an executed test.
[[nodiscard]] std::string executed_log_line(const MacroTestResult& result,
                                            std::string_view utterance);

}  // namespace kestrival::core::engine
