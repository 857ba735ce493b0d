// The one error type of parsing and reading JSON.
#pragma once

#include <optional>
#include <string>

#include "kestrival/base/json/value.hpp"

namespace kestrival::json {

struct Error {
  // serde_json's text without position, e.g. "missing field `asr`", "expected `,` or `}`".
  std::string message;
  // Where a streaming serde_json deserializer stood when it failed; none for errors found in
  // values that did not come from text (and, as in serde_json, for errors inside the body of
  // an internally tagged enum at the top level).
  std::optional<Location> location;

  // The message, then " at line L column C" when located: the text users and logs see.
  [[nodiscard]] std::string display() const;

  bool operator==(const Error&) const = default;
};

}  // namespace kestrival::json
