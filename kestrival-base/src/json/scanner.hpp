// The reader over a text, one step at a time: each value is built into a Value or skipped
// (checked just as strictly, without allocating), and each error is raised at its fixed byte
// (json.hpp: the positions are part of the texts). The first error is final: the scanner stays
// where it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/syntax.hpp"
#include "kestrival/base/json/error.hpp"
#include "kestrival/base/json/parse.hpp"
#include "kestrival/base/json/value.hpp"

namespace kestrival::json::detail {

class Scanner {
 public:
  explicit Scanner(std::string_view text, std::size_t offset = 0, int remaining_depth = max_depth)
      : text_(text), i_(offset), remaining_depth_(remaining_depth) {}

  enum class Step : std::uint8_t { Item, End, Failed };

  // One value after optional white space: built into *out, or skipped when `out` is null. A
  // value that fails is kept as far as it was read (see parse_prefix), with an unknown end.
  bool value(Value* out);
  // After the top-level value: only white space may follow.
  bool end_of_text();

  // At `[` or `{` (after white space): the nesting limit, checked before the bracket is
  // consumed (the error counts the bracket), then the bracket.
  bool enter();
  // Inside an array, before an element: Item with the cursor at its first byte, End past `]`.
  Step element(bool first);
  // Inside an object, before a member: Item with its key read (decoded into *key when given)
  // and `key_span` set, End past `}`.
  Step member(bool first, std::string* key, Span& key_span);
  // After a member's key: white space and the colon.
  bool colon();
  // At the opening quote: a string decoded into *out (checked only, when null).
  bool string(std::string* out);

  void skip_whitespace();
  [[nodiscard]] bool at_end() const { return i_ >= text_.size(); }
  // The byte at the cursor; NUL at the end.
  [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[i_]; }
  [[nodiscard]] std::size_t offset() const { return i_; }
  [[nodiscard]] int remaining_depth() const { return remaining_depth_; }
  [[nodiscard]] const std::optional<Error>& error() const { return error_; }

 private:
  Error make_error(Syntax code, std::size_t consumed) const;
  bool fail_here(Syntax code);
  bool fail_peek(Syntax code);
  Step step_failed(Syntax code);

  bool token(Value* out);
  bool ident(std::string_view word, Value* out, Value value);
  bool container(Value* out, bool (Scanner::*body)(Value*));
  bool array(Value* out);
  bool object(Value* out);
  bool members(Value::Object* members);
  bool string_body(std::string* out);
  bool escape(std::string* out);
  bool hex4(std::uint32_t& out);
  bool expect_escape_char(char c);
  bool unicode_escape(std::string* out);
  std::size_t skip_digits();
  bool number(std::size_t begin, bool positive, Value* out);
  bool exponent(bool zero_significand);
  bool float_value(std::size_t begin, Value* out);
  [[nodiscard]] bool overflows(std::size_t begin) const;

  std::string_view text_;
  std::size_t i_;
  int remaining_depth_;
  bool huge_negative_exponent_ = false;
  std::optional<Error> error_;
};

}  // namespace kestrival::json::detail
