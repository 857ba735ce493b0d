// Text helpers over UTF-8 strings: validation and decoding with byte offsets, the Unicode
// White_Space set, full lower-case mapping (ICU), ASCII case folding and Debug-style quoting.
//
// All functions are pure and thread-safe. Functions that take a `std::string_view` never read
// past its end; where a text may hold ill-formed UTF-8 it is read the lossy way: each maximal
// ill-formed subpart counts as one U+FFFD character spanning those bytes.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One character of a text: its code point and its bytes [start, end) in that text.
struct CodePoint {
  char32_t value = 0;
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const CodePoint&) const = default;
};

// Where a text stops being well-formed UTF-8. `error_len` is the length of the ill-formed
// subpart (1 to 3 bytes), or absent when the text ends inside a sequence.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;

  bool operator==(const Utf8Error&) const = default;
};

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
[[nodiscard]] std::string display(const Utf8Error& error);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
[[nodiscard]] Result<void, Utf8Error> validate_utf8(std::string_view bytes);

// Every character with its byte range, or where the bytes stop being UTF-8.
[[nodiscard]] Result<std::vector<CodePoint>, Utf8Error> decode_utf8(std::string_view bytes);

// The character that starts at byte `pos` (< bytes.size()), read the lossy way.
[[nodiscard]] CodePoint decode_at(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The text with each maximal ill-formed subpart replaced by U+FFFD; well-formed text is unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// `text` when it has at most `max_bytes` bytes; else the head that fits before "…" in
// `max_bytes` (at least 3), cut back to the start of a character, and "…". A text that is not
// UTF-8 stays as valid or invalid as it was, up to the cut.
[[nodiscard]] std::string cut_with_ellipsis(std::string text, std::size_t max_bytes);

// Forward range over the characters of a text (lossy), for `for (CodePoint c : chars(s))`.
class Chars {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CodePoint;
    using difference_type = std::ptrdiff_t;
    using pointer = const CodePoint*;
    using reference = const CodePoint&;

    Iterator() = default;
    Iterator(std::string_view bytes, std::size_t pos) : bytes_(bytes) { load(pos); }

    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    Iterator& operator++() {
      load(current_.end);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return current_.start == other.current_.start; }

   private:
    void load(std::size_t pos) {
      if (pos >= bytes_.size()) {
        current_ = CodePoint{0, bytes_.size(), bytes_.size()};
      } else if (static_cast<unsigned char>(bytes_[pos]) < 0x80) {
        current_ = CodePoint{static_cast<char32_t>(bytes_[pos]), pos, pos + 1};
      } else {
        current_ = decode_at(bytes_, pos);
      }
    }

    std::string_view bytes_;
    CodePoint current_;
  };

  explicit Chars(std::string_view bytes) : bytes_(bytes) {}
  [[nodiscard]] Iterator begin() const { return Iterator(bytes_, 0); }
  [[nodiscard]] Iterator end() const { return Iterator(bytes_, bytes_.size()); }

 private:
  std::string_view bytes_;
};

[[nodiscard]] inline Chars chars(std::string_view bytes) {
  return Chars(bytes);
}

// The Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
[[nodiscard]] bool is_white_space(char32_t c);

// White_Space removed at the start, the end, or both ends; the result is a slice of the input.
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] std::string_view trim(std::string_view text);

// Whether lower-casing changes the character (the Changes_When_Lowercased property).
[[nodiscard]] bool changes_when_lowercased(char32_t c);

// Appends the full lower-case mapping of one character, without context: U+0130 gives "i̇"
// (two characters), U+03A3 always gives σ.
void append_lowercase(std::string& out, char32_t c);

// The whole text lower-cased with the full mapping, final sigma included (ς at a word's end).
// Ill-formed bytes are copied unchanged.
[[nodiscard]] std::string to_lowercase(std::string_view text);

// A to Z lowered; every other byte unchanged.
[[nodiscard]] std::string to_ascii_lowercase(std::string_view text);

// Equal when the texts differ only in the case of ASCII letters.
[[nodiscard]] bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// A text quoted for error texts and log lines (`invalid type: string "a\"\n"`), so that what
// cannot be seen can be told apart: \0 \t \r \n \\ \" escaped, the apostrophe kept,
// non-printable and grapheme-extending characters as \u{hex}, every other character as is.
// Ill-formed bytes are written as \xHH.
[[nodiscard]] std::string debug_quote(std::string_view text);

}  // namespace kestrival::text
