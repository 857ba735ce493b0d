// The one error type of parsing and reading JSON.
#pragma once

#include <optional>
#include <string>

#include "kestrival/base/json/value.hpp"

namespace kestrival::json {

struct Error {
  // The text without position, e.g. "missing field `asr`", "expected `,` or `}`".
  std::string message;
  // Where a reader going through the text once stood when it failed; none for errors found in
  // values that did not come from text, and for errors inside the body of an internally tagged
  // enum at the top level (its body is built as a tree to find the tag).
  std::optional<Location> location;

  // The message, then " at line L column C" when located: the text users and logs see.
  [[nodiscard]] std::string display() const;

  bool operator==(const Error&) const = default;
};

}  // namespace kestrival::json
