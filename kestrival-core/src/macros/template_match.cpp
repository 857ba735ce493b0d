/*
 * Matches triggers with one placeholder, such as "open {app}", against an utterance. The literals
 * before and after the placeholder are compared in compact form, so case, spaces and punctuation
 * do not matter. A map from each compact character back to its bytes in the utterance then lets
 * the captured part be cut out as it was spoken. The map and the parsed trigger hold views, so the
 * utterance and the trigger string must outlive them; the resulting match owns its strings.
 */
#include "template_match.hpp"

#include <utility>

#include "kestrival/base/text.hpp"
#include "kestrival/core/macros/noise.hpp"

namespace kestrival::core::macros {
namespace {

// The first "{" and the first "}" after it, when they hold a name that is not blank.
std::optional<std::pair<std::size_t, std::size_t>> placeholder_braces(std::string_view trigger) {
  const std::size_t open = trigger.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = trigger.find('}', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  if (text::trim(trigger.substr(open + 1, close - open - 1)).empty()) return std::nullopt;
  return std::pair(open, close);
}

}  // namespace

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (char byte : utf8) {
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx), which is one per character.
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++n;
  }
  return n;
}

TemplateCharMap build_template_char_map(std::string_view text) {
  TemplateCharMap map;
  map.trimmed = trim_outer_noise(text);
  for (const text::CodePoint& c : text::chars(map.trimmed)) {
    if (is_noise(c.value)) continue;
    const std::size_t before = map.compact.size();
    text::append_lowercase(map.compact, c.value);
    const std::size_t lowered = count_chars(std::string_view(map.compact).substr(before));
    // If one character lowers to several, each gets the same source range. This keeps entries in
    // step with the characters of `compact`, which the indexing in match_template_in_map depends
    // on.
    map.entries.insert(map.entries.end(), lowered, TemplateCharMap::Entry{c.start, c.end});
  }
  return map;
}

std::optional<TemplateMatch> match_template_in_map(const TemplateTrigger& trigger,
                                                   const TemplateCharMap& map,
                                                   TemplateScratch& scratch) {
  normalize_compact_into(scratch.prefix, trigger.before);
  normalize_compact_into(scratch.suffix, trigger.after);
  // A bare "{x}" has no literal text and would match every utterance.
  if (scratch.prefix.empty() && scratch.suffix.empty()) return std::nullopt;
  const std::string_view compact = map.compact;
  if (!compact.starts_with(scratch.prefix) || !compact.ends_with(scratch.suffix)) {
    return std::nullopt;
  }
  const std::size_t literal_before = count_chars(scratch.prefix);
  const std::size_t literal_after = count_chars(scratch.suffix);
  const std::size_t n = map.entries.size();
  // At least one character must be left for the capture. This also stops the literals from
  // overlapping: "ab{x}ba" passes both tests above on "aba", but 3 is not more than 4.
  if (n <= literal_before + literal_after) return std::nullopt;

  // For "open {app} please" and "Open Visual Studio, please", the literals count 4 and 6 and n is
  // 22. Entry 4 starts at byte 5 and entry 15 ends at byte 18, giving "Visual Studio" with a score
  // of 10.
  const std::size_t start = map.entries[literal_before].start;
  const std::size_t end = map.entries[n - literal_after - 1].end;
  const std::string_view value = trim_outer_noise(map.trimmed.substr(start, end - start));
  return TemplateMatch{trigger.name, std::string(value), literal_before + literal_after};
}

bool is_template_trigger(std::string_view trigger) {
  return placeholder_braces(trigger).has_value();
}

std::optional<TemplateTrigger> parse_template_trigger(std::string_view trigger) {
  const auto braces = placeholder_braces(trigger);
  if (!braces) return std::nullopt;
  const auto [open, close] = *braces;
  return TemplateTrigger{trigger.substr(0, open),
                         std::string(text::trim(trigger.substr(open + 1, close - open - 1))),
                         trigger.substr(close + 1)};
}

std::optional<TemplateMatch> match_template(std::string_view trigger, std::string_view text) {
  const std::optional<TemplateTrigger> parsed = parse_template_trigger(trigger);
  if (!parsed) return std::nullopt;
  TemplateScratch scratch;
  return match_template_in_map(*parsed, build_template_char_map(text), scratch);
}

}  // namespace kestrival::core::macros
