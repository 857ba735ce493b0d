// The template pass. An utterance is viewed as its compact form with the bytes of the spoken
// character behind every compact character, so a capture keeps the words as spoken; the map is
// built once per utterance and shared by every template trigger.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/core/macros/matching.hpp"

namespace kestrival::core::macros {

struct TemplateCharMap {
  struct Entry {
    std::size_t start;  // bytes [start, end) in `trimmed` of the character this one lowers from
    std::size_t end;
  };

  std::string_view trimmed;    // the utterance without outer noise
  std::string compact;         // normalize_compact(trimmed)
  std::vector<Entry> entries;  // one per character of `compact`
};

// Buffers for the normalised literals, reused across the triggers of one call.
struct TemplateScratch {
  std::string prefix;
  std::string suffix;
};

[[nodiscard]] TemplateCharMap build_template_char_map(std::string_view text);

[[nodiscard]] std::optional<TemplateMatch> match_template_in_map(const TemplateTrigger& trigger,
                                                                 const TemplateCharMap& map,
                                                                 TemplateScratch& scratch);

// Characters of a compact form, which is always well-formed UTF-8 (ill-formed input already
// reads as U+FFFD).
[[nodiscard]] std::size_t count_chars(std::string_view utf8);

// Whether the trigger holds a placeholder, without building its name.
[[nodiscard]] bool is_template_trigger(std::string_view trigger);

}  // namespace kestrival::core::macros
