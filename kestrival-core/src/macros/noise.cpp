/*
 * Defines which characters carry no meaning in speech, namely white space and common ASCII and
 * Chinese punctuation, and builds the text forms that matching compares. The compact form drops
 * all of them and lower-cases the rest, so "Open, Mail!" and "open mail" both become "openmail".
 * Trimming the outer noise instead returns a view into the caller's text with its inside
 * untouched.
 */
#include "kestrival/core/macros/noise.hpp"

#include "kestrival/base/text.hpp"

namespace kestrival::core::macros {

bool is_noise(char32_t c) {
  // clang-format off
  switch (c) {
    case U'!': case U'"': case U'\'': case U'(': case U')':
    case U',': case U'.': case U':': case U';': case U'?':
    case U'！': case U'（': case U'）': case U'，': case U'：': case U'；': case U'？':
    case U'、': case U'。': case U'《': case U'》': case U'【': case U'】':
    case U'—': case U'‘': case U'’': case U'“': case U'”': case U'…':
      return true;
    default:
      return text::is_white_space(c);
  }
  // clang-format on
}

// `text` must not view `out`, which is cleared before reading starts. Its capacity can be reused
// from call to call.
void normalize_compact_into(std::string& out, std::string_view text) {
  out.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (!is_noise(byte))
        out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
      ++pos;
      continue;
    }
    const text::CodePoint c = text::decode_at(text, pos);
    pos = c.end;
    if (is_noise(c.value)) continue;
    // Most characters (all of Han) lower to themselves: copy their bytes as they are.
    if (c.value != text::kReplacementCharacter && !text::changes_when_lowercased(c.value)) {
      out.append(text.substr(c.start, c.end - c.start));
    } else {
      text::append_lowercase(out, c.value);
    }
  }
}

std::string normalize_compact(std::string_view text) {
  std::string out;
  normalize_compact_into(out, text);
  return out;
}

std::string_view trim_outer_noise(std::string_view text) {
  std::size_t start = text.size();
  std::size_t end = 0;
  for (const text::CodePoint& c : text::chars(text)) {
    if (is_noise(c.value)) continue;
    if (start == text.size()) start = c.start;
    end = c.end;
  }
  // With nothing but noise, `start` stays at the size and `end` at 0, which gives an empty view.
  return start < end ? text.substr(start, end - start) : text.substr(text.size());
}

}  // namespace kestrival::core::macros
