// The noise set of spoken text: every Unicode White_Space character plus 29 punctuation marks
// that recognisers scatter around words:
//   ! " ' ( ) , . : ; ?   ！ （ ） ， ： ； ？   、 。 《 》 【 】   — ‘ ’ “ ” …
// Hyphen, plus sign and braces are not noise.
#pragma once

#include <string>
#include <string_view>

namespace kestrival::core::macros {

[[nodiscard]] bool is_noise(char32_t c);

// The characters of `text` minus noise, each replaced by its full lower-case mapping (one
// character may give several), concatenated.
[[nodiscard]] std::string normalize_compact(std::string_view text);

// As `normalize_compact`, written into `out` (cleared first) so a caller can reuse its buffer.
void normalize_compact_into(std::string& out, std::string_view text);

// `text` without the noise at both ends; a slice of `text`.
[[nodiscard]] std::string_view trim_outer_noise(std::string_view text);

}  // namespace kestrival::core::macros
