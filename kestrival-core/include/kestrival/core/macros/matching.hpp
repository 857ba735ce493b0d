// Matching one recognised utterance against the configured voice macros.
//
// `match_voice_macro` tries four ways in order and stops at the first that succeeds:
//   1. exact: the first non-template trigger (list order, then trigger order) whose compact
//      form equals the utterance's;
//   2. template: the trigger "打开{app}" against "打开 Visual Studio Code。" captures
//      "Visual Studio Code"; the candidate with the most literal characters wins, the earliest
//      on a tie;
//   3. a spoken key combination (spoken_key_combo.hpp), on the text as recognised;
//   4. a chain of two to four macros ("复制然后粘贴"), optionally joined by 然后, 接着, 并且,
//      并 or 再, found by a depth-first search that prefers longer triggers.
// Disabled macros take part in none. The compact form (noise.hpp) ignores case, white space
// and punctuation noise. An utterance whose compact form is empty matches nothing.
//
// Texts are UTF-8; an ill-formed byte reads as U+FFFD, which is no noise and matches no trigger.
// All functions are pure: they read the list and return copies. There is no precomputed index,
// so a changed list applies to the next call.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/core/macros.hpp"
#include "kestrival/core/macros/resolved.hpp"

namespace kestrival::core::macros {

[[nodiscard]] std::optional<ResolvedVoiceMacro> match_voice_macro(
    std::span<const VoiceMacro> macros, std::string_view text);

// A trigger holding "{name}": the literal parts around the first "{" and the first "}" after
// it, and the placeholder name (trimmed of white space, never empty).
struct TemplateTrigger {
  std::string_view before;
  std::string name;
  std::string_view after;
};

// Nothing for an ordinary trigger, including "{}" and braces that hold only white space.
[[nodiscard]] std::optional<TemplateTrigger> parse_template_trigger(std::string_view trigger);

struct TemplateMatch {
  std::string name;       // placeholder name
  std::string value;      // the words as spoken, case, inner spaces and inner punctuation kept
  std::size_t score = 0;  // literal characters around the placeholder

  bool operator==(const TemplateMatch&) const = default;
};

// One template trigger against the text; nothing when the literals do not frame at least one
// character, or when the trigger has no literal on either side.
[[nodiscard]] std::optional<TemplateMatch> match_template(std::string_view trigger,
                                                          std::string_view text);

// The chained pass on `norm` (a `normalize_compact` form): id "chained", names joined by
// " → ", normalised triggers by " + ", steps with a 50 ms delay between two macros.
[[nodiscard]] std::optional<ResolvedVoiceMacro> match_chained_macros(
    std::span<const VoiceMacro> macros, std::string_view norm);

// Copies of the steps with every "{name}" in `type_text` texts and `open_app` applications
// replaced by its value, captures applied in order; other steps copied unchanged.
[[nodiscard]] std::vector<input::MacroStep> substitute_steps(
    std::span<const input::MacroStep> steps, std::span<const Capture> captures);

}  // namespace kestrival::core::macros
