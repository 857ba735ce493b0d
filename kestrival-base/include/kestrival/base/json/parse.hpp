// The text parser: strict JSON (RFC 8259), with the error texts and positions that the
// configuration's readers show.
#pragma once

#include <optional>
#include <string_view>

#include "kestrival/base/json/error.hpp"
#include "kestrival/base/json/value.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::json {

// Nesting of arrays and objects beyond this fails with "recursion limit exceeded": the 128th
// opening bracket is refused, located at that bracket.
inline constexpr int max_depth = 128;

// Parses one JSON value, surrounded by optional white space (space, tab, CR, LF), and nothing
// else. Strings must be UTF-8 (\u escapes included: surrogate pairs joined, lone surrogates
// refused). Integers stay exact: negative ones that fit i64 are Int, non-negative ones that fit
// u64 are UInt; others, "-0" and every number with a fraction or exponent are Float; a float
// beyond f64's range is "number out of range". Every value and key carries its span. Errors
// carry their text and location (json.hpp).
[[nodiscard]] Result<Value, Error> parse(std::string_view text);

// What parse() read before its first error, and that error. A value that failed is kept as far
// as it was read: an array or object with the elements or members begun (a member counts once
// its key is read), anything else as null; each such value's span has an unknown end
// (no_offset). Without an error, `value` is what parse() returns.
struct Prefix {
  Value value;
  std::optional<Error> error;
};
[[nodiscard]] Prefix parse_prefix(std::string_view text);

}  // namespace kestrival::json
