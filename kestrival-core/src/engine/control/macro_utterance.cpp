/*
 * Turns an utterance into a macro test result, words its messages and writes it as JSON.
 * test_utterance only matches and runs no steps, so its result always has executed false. A caller
 * that has run the steps passes the result through as_executed, which sets the flag and replaces
 * the message.
 */
#include "kestrival/core/engine/control/macro_utterance.hpp"

#include <fmt/format.h>

#include "engine/control/control_texts.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/core/macros/matching.hpp"

namespace kestrival::core::engine {
namespace {

// An absent value is written as null rather than left out, so the key is there for every result.
void write_optional(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace

void write_json(json::Writer& w, const MacroTestResult& result) {
  w.begin_object();
  w.field("matched", result.matched).field("executed", result.executed);
  write_optional(w, "macro_id", result.macro_id);
  write_optional(w, "macro_name", result.macro_name);
  write_optional(w, "matched_trigger", result.matched_trigger);
  w.key("resolved_steps").begin_array();
  for (const auto& step : result.resolved_steps)
    write_json(w, step);
  w.end_array();
  w.field("message", result.message);
  w.end_object();
}

// The switch is tested before matching, so a disabled feature reports itself as off even for an
// utterance that would match. The outcome keeps the match beside the result, which holds its own
// copies of the name, trigger and steps.
MacroTestOutcome test_utterance(bool enabled, std::span<const macros::VoiceMacro> macros,
                                std::string_view utterance) {
  MacroTestOutcome outcome;
  if (!enabled) {
    outcome.result.message = std::string(texts::kMacrosSwitchedOff);
    return outcome;
  }
  outcome.match = macros::match_voice_macro(macros, utterance);
  if (!outcome.match) {
    outcome.result.message =
        fmt::format(fmt::runtime(texts::kNoMacroMatched), text::trim(utterance));
    return outcome;
  }
  const auto& match = *outcome.match;
  auto& result = outcome.result;
  result.matched = true;
  result.macro_id = match.id;
  result.macro_name = match.name;
  result.matched_trigger = match.matched_trigger;
  result.resolved_steps = match.steps;
  result.message =
      fmt::format(fmt::runtime(texts::kMacroMatched), match.name, match.matched_trigger);
  return outcome;
}

// Only for a matched result: macro_name and matched_trigger are dereferenced unchecked, and both
// are empty when nothing matched.
MacroTestResult as_executed(MacroTestResult result) {
  result.executed = true;
  result.message = fmt::format(fmt::runtime(texts::kMacroMatchedAndRun), *result.macro_name,
                               *result.matched_trigger);
  return result;
}

// Needs macro_name set, as after a match.
std::string executed_log_line(const MacroTestResult& result, std::string_view utterance) {
  return fmt::format(fmt::runtime(texts::kMacroTestRun), *result.macro_name, text::trim(utterance));
}

}  // namespace kestrival::core::engine
