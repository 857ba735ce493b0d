/*
 * Turns an utterance into one resolved macro by trying four readings in a fixed order and stopping
 * at the first that succeeds. The user's macros come first, by exact trigger and then by template,
 * so they win over a spoken key combination; chained macros come last. Exact and chained matching
 * work on the compact form, while templates and key combinations get the original text because
 * they still need its words and spacing. A template hit also fills its captured value into a copy
 * of the macro's steps.
 */
#include "kestrival/core/macros/matching.hpp"

#include "kestrival/base/text.hpp"
#include "kestrival/core/macros/noise.hpp"
#include "kestrival/core/macros/spoken_key_combo.hpp"
#include "template_match.hpp"

namespace kestrival::core::macros {
namespace {

ResolvedVoiceMacro resolved_from(const VoiceMacro& macro, std::string_view trigger) {
  return ResolvedVoiceMacro{macro.id, macro.name, std::string(trigger), {}, macro.steps};
}

// List order decides between macros that share a trigger: the first enabled one wins. A trigger
// made up only of noise compacts to nothing and cannot match, because match_voice_macro never
// passes an empty norm.
std::optional<ResolvedVoiceMacro> match_exact(std::span<const VoiceMacro> macros,
                                              std::string_view norm) {
  std::string compact;
  for (const VoiceMacro& macro : macros) {
    if (!macro.enabled) continue;
    for (const std::string& trigger : macro.triggers) {
      if (is_template_trigger(trigger)) continue;
      normalize_compact_into(compact, trigger);
      if (compact == norm) return resolved_from(macro, trigger);
    }
  }
  return std::nullopt;
}

std::optional<ResolvedVoiceMacro> match_best_template(std::span<const VoiceMacro> macros,
                                                      std::string_view text) {
  const TemplateCharMap map = build_template_char_map(text);
  TemplateScratch scratch;
  const VoiceMacro* best_macro = nullptr;
  const std::string* best_trigger = nullptr;
  std::optional<TemplateMatch> best;
  for (const VoiceMacro& macro : macros) {
    if (!macro.enabled) continue;
    for (const std::string& trigger : macro.triggers) {
      const std::optional<TemplateTrigger> parsed = parse_template_trigger(trigger);
      if (!parsed) continue;
      std::optional<TemplateMatch> candidate = match_template_in_map(*parsed, map, scratch);
      // The score counts the literal characters around the placeholder, so the more specific
      // trigger wins: for "open mail to bob", "open mail to {x}" scores 10 against 4 for "open
      // {x}". The strict comparison leaves a tie with the earlier trigger.
      if (candidate && (!best || candidate->score > best->score)) {
        best = std::move(candidate);
        best_macro = &macro;
        best_trigger = &trigger;
      }
    }
  }
  if (!best) return std::nullopt;
  std::vector<Capture> captures = {Capture{best->name, best->value}};
  // Must run before the captures are moved into the result below.
  std::vector<input::MacroStep> steps = substitute_steps(best_macro->steps, captures);
  return ResolvedVoiceMacro{best_macro->id, best_macro->name, *best_trigger, std::move(captures),
                            std::move(steps)};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues after the inserted value, so a value that itself contains the placeholder is not
    // expanded again and the loop ends.
    pos += to.size();
  }
  return text;
}

std::string substitute(std::string text, std::span<const Capture> captures) {
  for (const auto& [name, value] : captures) {
    // The braces must hug the name in a step: "{app}" is replaced, "{ app }" is left as typed.
    text = replace_all(std::move(text), "{" + name + "}", value);
  }
  return text;
}

}  // namespace

// Works on a copy, so the stored macro keeps its placeholders for the next utterance. Only typed
// text and application names are filled in; other kinds of step pass through unchanged.
std::vector<input::MacroStep> substitute_steps(std::span<const input::MacroStep> steps,
                                               std::span<const Capture> captures) {
  std::vector<input::MacroStep> out(steps.begin(), steps.end());
  for (input::MacroStep& step : out) {
    if (auto* typed = std::get_if<input::MacroStep::TypeText>(&step.value)) {
      typed->text = substitute(std::move(typed->text), captures);
    } else if (auto* open = std::get_if<input::MacroStep::OpenApp>(&step.value)) {
      open->app = substitute(std::move(open->app), captures);
    }
  }
  return out;
}

std::optional<ResolvedVoiceMacro> match_voice_macro(std::span<const VoiceMacro> macros,
                                                    std::string_view text) {
  const std::string norm = normalize_compact(text);
  if (norm.empty()) return std::nullopt;
  if (auto exact = match_exact(macros, norm)) return exact;
  if (auto templated = match_best_template(macros, text)) return templated;
  if (auto combo = parse_spoken_key_combo(text)) return combo;
  return match_chained_macros(macros, norm);
}

}  // namespace kestrival::core::macros
