/*
 * Turns syntax error codes into their texts and a count of bytes read into a line and column, and
 * joins message and location for display.
 */
#include "json/syntax.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace kestrival::json {

std::string Error::display() const {
  if (!location) return message;
  return fmt::format("{} at line {} column {}", message, location->line, location->column);
}

namespace detail {

std::string_view display(Syntax code) {
  switch (code) {
    case Syntax::EofWhileParsingList:
      return "EOF while parsing a list";
    case Syntax::EofWhileParsingObject:
      return "EOF while parsing an object";
    case Syntax::EofWhileParsingString:
      return "EOF while parsing a string";
    case Syntax::EofWhileParsingValue:
      return "EOF while parsing a value";
    case Syntax::ExpectedColon:
      return "expected `:`";
    case Syntax::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Syntax::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Syntax::ExpectedSomeIdent:
      return "expected ident";
    case Syntax::ExpectedSomeValue:
      return "expected value";
    case Syntax::InvalidEscape:
      return "invalid escape";
    case Syntax::InvalidNumber:
      return "invalid number";
    case Syntax::NumberOutOfRange:
      return "number out of range";
    case Syntax::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Syntax::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::KeyMustBeAString:
      return "key must be a string";
    case Syntax::LoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case Syntax::TrailingComma:
      return "trailing comma";
    case Syntax::TrailingCharacters:
      return "trailing characters";
    case Syntax::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Syntax::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  // The switch has no default, so a compiler can warn about an enumerator left without a text; a
  // value outside the enum ends the process here.
  std::abort();
}

Location location_after(std::string_view source, std::size_t consumed) {
  const std::string_view read = source.substr(0, std::min(consumed, source.size()));
  // With no newline read yet, the column is simply the number of bytes read, so it is 0 before the
  // first byte.
  Location location{1, read.size()};
  const std::size_t last_newline = read.rfind('\n');
  if (last_newline != std::string_view::npos) {
    location.line += static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    location.column = read.size() - last_newline - 1;
  }
  return location;
}

}  // namespace detail
}  // namespace kestrival::json
