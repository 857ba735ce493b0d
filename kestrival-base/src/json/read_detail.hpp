// Shared by the reader's sources: located errors and serde's wording of values and names.
#pragma once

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
};

// serde's Unexpected as serde_json displays it: `integer `5``, `string "a"`, `null`, `map`;
// with Values::Masked, `integer `***``, `string "***"`.
[[nodiscard]] std::string unexpected(const Value& value, Values values);
// serde's OneOf: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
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
// Too many elements: serde_json::Value's check, and serde's check of a buffered sequence.
std::string invalid_length_of_value_array(std::size_t length);
std::string invalid_length_of_buffered_array(std::size_t length, std::size_t fields);
}  // namespace message

// As locate_in_array, for the value of `member` of the object `in` (serde_json's end of map).
[[nodiscard]] Error locate_in_object(Input in, const Member& member, Error error);

}  // namespace kestrival::json
