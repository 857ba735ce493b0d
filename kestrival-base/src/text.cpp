/*
 * Checks, decodes and rewrites UTF-8 text. read_sequence() sorts the bytes at a position into one
 * character or one ill-formed piece, and its callers differ in what they do with such a piece:
 * validate_utf8() stops and reports it, decode_at() yields the replacement character,
 * debug_quote() shows its bytes in hex. Characters are written back through append_utf8() or by
 * ICU, which also supplies the properties and case mappings beyond ASCII.
 */
#include "kestrival/base/text.hpp"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace kestrival::text {
namespace {

// Result of reading one sequence: the character, or (value absent) the length of the
// ill-formed subpart and whether the text ended inside it.
struct Step {
  std::optional<char32_t> value;
  std::size_t len = 0;
  bool truncated = false;
};

bool in_range(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

// The allowed range of the second byte depends on the lead byte (no overlongs, no surrogates,
// nothing above U+10FFFF); later bytes are plain continuation bytes.
bool second_byte_ok(unsigned char lead, unsigned char b) {
  // For example, E0 80 80 would be an overlong U+0000, ED A0 80 the surrogate U+D800, and F4 90 80
  // 80 would be U+110000.
  switch (lead) {
    case 0xE0:
      return in_range(b, 0xA0, 0xBF);
    case 0xED:
      return in_range(b, 0x80, 0x9F);
    case 0xF0:
      return in_range(b, 0x90, 0xBF);
    case 0xF4:
      return in_range(b, 0x80, 0x8F);
    default:
      return in_range(b, 0x80, 0xBF);
  }
}

// Gives 0 for bytes that cannot begin a character: continuation bytes (80 to BF), C0 and C1, which
// could only begin overlong forms, and F5 upwards, which would pass U+10FFFF.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (in_range(lead, 0xC2, 0xDF)) return 2;
  if (in_range(lead, 0xE0, 0xEF)) return 3;
  if (in_range(lead, 0xF0, 0xF4)) return 4;
  return 0;
}

// `pos` must be below bytes.size(). The returned length is at least 1 for good and bad input
// alike, so loops that advance by it come to an end.
Step read_sequence(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  const std::size_t len = sequence_length(lead);
  if (len == 0) return Step{std::nullopt, 1, false};
  if (len == 1) return Step{lead, 1, false};
  // Drops the length mark from the lead byte. For E2 82 AC the length is 3 and the mask 0x0F, so
  // the value goes 0x2, 0x82, 0x20AC.
  char32_t value = lead & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= bytes.size()) return Step{std::nullopt, i, true};
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    const bool ok = i == 1 ? second_byte_ok(lead, b) : in_range(b, 0x80, 0xBF);
    // The byte that did not fit is left out of the length, since it may begin a character itself:
    // E2 82 41 gives an ill-formed piece of 2 bytes, and the next read finds 'A'.
    if (!ok) return Step{std::nullopt, i, false};
    value = (value << 6) | (b & 0x3F);
  }
  return Step{value, len, false};
}

// What debug_quote shows as it is: everything but separators other than the space, controls,
// format characters, surrogates, private use and unassigned code points.
bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}

void append_debug_char(std::string& out, char32_t c) {
  switch (c) {
    case U'\0':
      out += "\\0";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'"':
      out += "\\\"";
      return;
    default:
      break;
  }
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) || !is_printable(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

std::string display(const Utf8Error& error) {
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                       error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

Result<void, Utf8Error> validate_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Step step = read_sequence(bytes, pos);
    if (!step.value) {
      // An absent length means that the text ended inside a character, so more bytes could still
      // complete it; a present one means that no further input can repair it.
      return fail(Utf8Error{pos, step.truncated ? std::nullopt : std::optional(step.len)});
    }
    pos += step.len;
  }
  return {};
}

bool is_valid_utf8(std::string_view bytes) {
  return validate_utf8(bytes).has_value();
}

Result<std::vector<CodePoint>, Utf8Error> decode_utf8(std::string_view bytes) {
  // Checking first means that the loop below meets only well-formed text, and a replacement
  // character in the result was really in the input.
  if (auto valid = validate_utf8(bytes); !valid) return fail(valid.error());
  std::vector<CodePoint> out;
  for (const CodePoint& c : chars(bytes))
    out.push_back(c);
  return out;
}

// `pos` must be below bytes.size(). For an ill-formed piece the range covers just that piece, so
// the caller can go on from its end.
CodePoint decode_at(std::string_view bytes, std::size_t pos) {
  const Step step = read_sequence(bytes, pos);
  return CodePoint{step.value.value_or(kReplacementCharacter), pos, pos + step.len};
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps the output
  // well-formed.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_start(std::string_view text) {
  for (const CodePoint& c : chars(text)) {
    if (!is_white_space(c.value)) return text.substr(c.start);
  }
  // An empty view at the end of `text` rather than a default one, so its pointer still lies within
  // the caller's text.
  return text.substr(text.size());
}

std::string_view trim_end(std::string_view text) {
  // Goes forward through the whole text, remembering the end of the last character that is not
  // white space. For "a b " that is 3; for blank or empty text it stays 0.
  std::size_t keep = 0;
  for (const CodePoint& c : chars(text)) {
    if (!is_white_space(c.value)) keep = c.end;
  }
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool changes_when_lowercased(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED) != 0;
}

void append_lowercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= U'A' && c <= U'Z' ? c + 0x20 : c);
    return;
  }
  if (!changes_when_lowercased(c)) {
    append_utf8(out, c);
    return;
  }
  // A character alone has no casing context, so the root locale gives its full, context-free
  // mapping (the final-sigma rule needs a preceding cased letter).
  std::string one;
  append_utf8(one, c);
  // The mapping can be longer than one character: U+0130 becomes 'i' followed by U+0307. The sink
  // appends, so what `out` already holds is kept.
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, one, sink, nullptr, status);
  if (U_FAILURE(status)) out += one;
}

std::string to_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  UErrorCode status = U_ZERO_ERROR;
  // ICU takes the length as an int32_t, so a longer text is marked as failed here to share the
  // fallback below.
  if (text.size() <= static_cast<std::size_t>(INT32_MAX)) {
    icu::StringByteSink<std::string> sink(&out);
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
  } else {
    status = U_INDEX_OUTOFBOUNDS_ERROR;
  }
  if (U_FAILURE(status)) {
    // Beyond ICU's length limit (or out of memory there): lower character by character.
    out.clear();
    // Each character is mapped without its neighbours here, so a capital sigma that ends a word
    // becomes σ, where the whole-text mapping gives ς.
    for (const CodePoint& c : chars(text))
      append_lowercase(out, c.value);
  }
  return out;
}

std::string to_ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Bytes of multi-byte characters are all 0x80 or above and never match, so they pass through
    // unchanged.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
  }
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  // ASCII lowercasing keeps the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII skips read_sequence(); the test also guarantees that the char is not negative when it
    // is widened.
    const Step step = static_cast<unsigned char>(text[pos]) < 0x80
                          ? Step{static_cast<char32_t>(text[pos]), 1, false}
                          : read_sequence(text, pos);
    if (step.value) {
      append_debug_char(out, *step.value);
    } else {
      for (std::size_t i = 0; i < step.len; ++i) {
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[pos + i]));
      }
    }
    pos += step.len;
  }
  out += '"';
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (CodePoint c : chars(bytes))
    append_utf8(out, c.value);
  return out;
}

std::string cut_with_ellipsis(std::string text, std::size_t max_bytes) {
  static constexpr std::string_view kEllipsis = "…";
  if (text.size() <= max_bytes) return text;
  // Leaves room for the ellipsis within the limit. With "aaa€bb" (8 bytes) and a limit of 7, the
  // cut starts at 4, inside the euro sign, and moves back to 3, giving "aaa…" in 6 bytes.
  std::size_t cut = max_bytes - kEllipsis.size();
  // Back over the continuation bytes of the character the cut falls in (at most three).
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i)
    --cut;
  text.resize(cut);
  text.append(kEllipsis);
  return text;
}

}  // namespace kestrival::text
