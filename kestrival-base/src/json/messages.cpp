// The reader's texts (json.hpp says why they are fixed); the only place they exist.
#include <fmt/format.h>

#include "json/read_detail.hpp"
#include "kestrival/base/json/write.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::json {

// Words the errors of the JSON reader: what was found against what was expected, and the field,
// variant and length errors. The type and value errors take their found part from `unexpected`,
// the unknown-name errors take their expected part from `one_of`. Each function returns plain text
// without a location; placing the error in the source is left to the caller. Under
// `Values::Masked`, strings and numbers are worded by their kind and the mask, before the switch
// can format their content.
std::string unexpected(const Value& value, Values values) {
  if (values == Values::Masked) {
    if (value.is_string()) return fmt::format("string \"{}\"", message::kMasked);
    // Integers are tested before numbers in general, so what reaches the last test is worded as
    // floating point, just as it would be unmasked.
    if (value.is_integer()) return fmt::format("integer `{}`", message::kMasked);
    if (value.is_number()) return fmt::format("floating point `{}`", message::kMasked);
  }
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", *value.get_bool());
    case Kind::Int:
      return fmt::format("integer `{}`", *value.get_i64());
    case Kind::UInt:
      return fmt::format("integer `{}`", *value.get_u64());
    case Kind::Float:
      return fmt::format("floating point `{}`", format_f64(*value.get_f64()));
    case Kind::String:
      return "string " + text::debug_quote(*value.get_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Each case above returns, so control gets here only with a kind that is none of those listed.
  std::abort();
}

// Three names give "one of `a`, `b`, `c`", two give "`a` or `b`". An empty list would leave a bare
// "one of ", so the unknown-name messages below deal with it first.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

namespace message {

std::string invalid_type(const Value& found, std::string_view expected, Values values) {
  return fmt::format("invalid type: {}, expected {}", unexpected(found, values), expected);
}

std::string invalid_value(const Value& found, std::string_view expected, Values values) {
  return fmt::format("invalid value: {}, expected {}", unexpected(found, values), expected);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, one_of(names));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(names));
}

// `index` counts from zero and is the field that found no element: three required fields read from
// a one-element array give "invalid length 1" and "with 3 elements".
std::string invalid_length_of_record(std::size_t index, std::string_view record,
                                     std::size_t fields) {
  return fmt::format("invalid length {}, expected {} with {} element{}", index, record, fields,
                     fields == 1 ? "" : "s");
}

std::string invalid_length_of_value_array(std::size_t length) {
  return fmt::format("invalid length {}, expected fewer elements in array", length);
}

std::string invalid_length_of_buffered_array(std::size_t length, std::size_t fields) {
  return fmt::format("invalid length {}, expected {} element{} in sequence", length, fields,
                     fields == 1 ? "" : "s");
}

}  // namespace message
}  // namespace kestrival::json
