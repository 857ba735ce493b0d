// The syntax error texts and the way they are located.
#pragma once

#include <cstddef>
#include <string_view>

#include "kestrival/base/json/error.hpp"

namespace kestrival::json::detail {

enum class Syntax {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

[[nodiscard]] std::string_view display(Syntax code);

// The position once `consumed` bytes are read: the line of the last byte read and its 1-based
// column, or column 0 when nothing on the line has been read.
[[nodiscard]] Location location_after(std::string_view source, std::size_t consumed);

}  // namespace kestrival::json::detail
