// Shared by the reader's sources: located errors and the texts' wording of values and names.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrival/base/json/read.hpp"

namespace kestrival::json {

struct InputAccess {
  // Located after `consumed` bytes when the input is text; unlocated otherwise.
  static Error located(const Input& in, std::string message, std::size_t consumed);
  static std::size_t skip_whitespace(const Input& in, std::size_t offset);
  // The source byte at `offset`, or NUL past the end.
  static char byte_at(const Input& in, std::size_t offset);
  static bool at_end(const Input& in, std::size_t offset);
  // `text`, taken from the input, as the input's error texts show it.
  static std::string_view shown(const Input& in, std::string_view text);
  static std::string_view skipped_key(const Input& in) { return in.skipped_key_; }
  static std::size_t first_element(const Input& in) { return in.first_element_; }
  static Input body(const Input& in, std::string_view skipped_key, std::size_t first_element) {
    Input body = in;
    body.origin_ = Origin::Buffered;
    body.skipped_key_ = skipped_key;
    body.first_element_ = first_element;
    return body;
  }

  // A value read from text (rather than from a tree).
  static detail::TextStream* stream(const Input& in) { return in.stream_; }
  static std::size_t offset(const Input& in) { return in.offset_; }
  static int depth(const Input& in) { return in.depth_; }
  // The value as far as telling its kind needs (a string read from text may show as empty).
  static const Value& look(const Input& in);
  // The value as far as wording it needs: scalars whole, arrays and objects as empty ones.
  static const Value& head(const Input& in);
  // A string read from text, decoded straight into `out`; false otherwise.
  static bool take_string(const Input& in, std::string& out);
  // Where the value begins and ends; the end skips what no reader read of it.
  static std::size_t begin(const Input& in);
  static std::size_t end(const Input& in);
  // The value as a tree with this input's source and origin.
  static Input as_tree(const Input& in);
  static std::size_t end_of(const Elements& elements) { return elements.end_; }
  // The value read from text at `offset`, inside `parent`.
  static Input inside(const Input& parent, std::size_t offset);
};

// The members of an object in text order, as Elements gives an array's elements.
class Members {
 public:
  struct Item {
    std::string_view key;  // valid until the next call of next()
    std::size_t key_end;
    Input value;
  };

  // None when `in` is no object.
  [[nodiscard]] static std::optional<Members> of(Input in);
  [[nodiscard]] std::optional<Item> next();
  // An unlocated error of the member next() gave last, located where the object's reader
  // stands once it moved on: past the `}`, but not past a comma.
  [[nodiscard]] Error locate(Error error);
  // Once next() gave none: past the object; unknown where it failed.
  [[nodiscard]] std::size_t end() const { return end_; }

 private:
  explicit Members(Input object) : object_(object) {}

  Input object_;
  std::size_t given_ = 0;
  std::size_t current_ = no_offset;
  bool done_ = false;
  std::size_t end_ = no_offset;
  std::string key_;
};

// Of a syntax error and a reading error, the one a streaming reader meets first; `complete`
// tells whether the text's value was read to its end before the syntax error.
[[nodiscard]] std::optional<Error> first_error(std::optional<Error> syntax, bool complete,
                                               Error reading);

// An unlocated error of a value ending at `end`, located past the white space after it and
// the `closing` bracket, or (when `past_comma`) past a comma and the white space after it.
[[nodiscard]] Error locate_after(Input in, std::size_t end, char closing, bool past_comma,
                                 Error error);

// A found value as the texts word it: `integer `5``, `string "a"`, `null`, `map`; with
// Values::Masked, `integer `***``, `string "***"`.
[[nodiscard]] std::string unexpected(const Value& value, Values values);
// Accepted names as the texts list them: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string one_of(std::span<const std::string_view> names);

namespace message {
inline constexpr std::string_view kMasked = "***";
std::string invalid_type(const Value& found, std::string_view expected, Values values);
std::string invalid_value(const Value& found, std::string_view expected, Values values);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// A positional record that ran out at field `index`: "... expected struct X with N elements".
std::string invalid_length_of_record(std::size_t index, std::string_view record,
                                     std::size_t fields);
// Too many elements: in an array read from a tree, and in a tagged enum's body.
std::string invalid_length_of_value_array(std::size_t length);
std::string invalid_length_of_buffered_array(std::size_t length, std::size_t fields);
}  // namespace message

}  // namespace kestrival::json
