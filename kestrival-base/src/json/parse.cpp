// Recursive descent over the bytes, following serde_json's reader step for step so that each
// error is raised at the byte where serde_json raises it. "Here" errors are located after the
// bytes consumed so far; "peek" errors also count the byte looked at.
#include "kestrival/base/json/parse.hpp"

#include <algorithm>
#include <charconv>

#include "json/syntax.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::json {
namespace {

using detail::Syntax;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Prefix run() {
    Prefix out;
    if (!parse_value(out.value)) {
      out.error = std::move(error_);
    } else if (skip_whitespace(); i_ < text_.size()) {
      out.error = peek_error(Syntax::TrailingCharacters);
    }
    return out;
  }

 private:
  bool at_end() const { return i_ >= text_.size(); }

  Error make_error(Syntax code, std::size_t consumed) const {
    return Error{std::string(detail::display(code)), detail::location_after(text_, consumed)};
  }
  Error peek_error(Syntax code) const { return make_error(code, std::min(text_.size(), i_ + 1)); }
  bool fail_here(Syntax code) {
    error_ = make_error(code, i_);
    return false;
  }
  bool fail_peek(Syntax code) {
    error_ = peek_error(code);
    return false;
  }

  void skip_whitespace() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++i_;
    }
  }

  // A value that fails is kept as far as it was read: a container with what it held so far, a
  // scalar as null. Either has an unknown end.
  bool parse_value(Value& out) {
    skip_whitespace();
    const std::size_t begin = i_;
    const bool ok = parse_token(out);
    out.set_span(Span{begin, ok ? i_ : no_offset});
    return ok;
  }

  bool parse_token(Value& out) {
    if (at_end()) return fail_peek(Syntax::EofWhileParsingValue);
    const std::size_t begin = i_;
    switch (text_[i_]) {
      case 'n':
        return parse_ident("null", out, Value());
      case 't':
        return parse_ident("true", out, Value(true));
      case 'f':
        return parse_ident("false", out, Value(false));
      case '-':
        ++i_;
        return parse_number(begin, false, out);
      case '"': {
        ++i_;
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case '[':
        return parse_container(out, &Parser::parse_array);
      case '{':
        return parse_container(out, &Parser::parse_object);
      default:
        if (!is_digit(text_[i_])) return fail_peek(Syntax::ExpectedSomeValue);
        return parse_number(begin, true, out);
    }
  }

  bool parse_ident(std::string_view word, Value& out, Value value) {
    ++i_;
    for (char expected : word.substr(1)) {
      if (at_end()) return fail_here(Syntax::EofWhileParsingValue);
      if (text_[i_++] != expected) return fail_here(Syntax::ExpectedSomeIdent);
    }
    out = std::move(value);
    return true;
  }

  // The limit is checked before the bracket is consumed, as serde_json does.
  bool parse_container(Value& out, bool (Parser::*body)(Value&)) {
    if (--remaining_depth_ == 0) return fail_peek(Syntax::RecursionLimitExceeded);
    ++i_;
    const bool ok = (this->*body)(out);
    ++remaining_depth_;
    return ok;
  }

  bool parse_array(Value& out) {
    Value::Array elements;
    const bool ok = parse_elements(elements);
    out = Value(std::move(elements));
    return ok;
  }

  bool parse_elements(Value::Array& elements) {
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return fail_peek(Syntax::EofWhileParsingList);
      if (text_[i_] == ']') break;
      if (!first) {
        if (text_[i_] != ',') return fail_peek(Syntax::ExpectedListCommaOrEnd);
        ++i_;
        skip_whitespace();
        if (at_end()) return fail_peek(Syntax::EofWhileParsingValue);
        if (text_[i_] == ']') return fail_peek(Syntax::TrailingComma);
      }
      if (!parse_value(elements.emplace_back())) return false;
    }
    ++i_;
    return true;
  }

  bool parse_object(Value& out) {
    Value::Object members;
    const bool ok = parse_members(members);
    out = Value(std::move(members));
    return ok;
  }

  bool parse_members(Value::Object& members) {
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return fail_peek(Syntax::EofWhileParsingObject);
      if (text_[i_] == '}') break;
      if (!first) {
        if (text_[i_] != ',') return fail_peek(Syntax::ExpectedObjectCommaOrEnd);
        ++i_;
        skip_whitespace();
        if (at_end()) return fail_peek(Syntax::EofWhileParsingValue);
        if (text_[i_] == '}') return fail_peek(Syntax::TrailingComma);
      }
      if (text_[i_] != '"') return fail_peek(Syntax::KeyMustBeAString);
      if (!parse_member(members)) return false;
    }
    ++i_;
    return true;
  }

  // A member joins the object once its key is read, so that a reader can refuse the key before
  // the syntax error that follows it.
  bool parse_member(Value::Object& members) {
    const std::size_t key_begin = i_++;
    std::string key;
    if (!parse_string(key)) return false;
    Member& member = members.emplace_back();
    member.key = std::move(key);
    member.key_span = Span{key_begin, i_};
    member.value.set_span(Span{i_, no_offset});
    skip_whitespace();
    if (at_end()) return fail_peek(Syntax::EofWhileParsingObject);
    if (text_[i_] != ':') return fail_peek(Syntax::ExpectedColon);
    ++i_;
    return parse_value(member.value);
  }

  // After the opening quote. Plain runs are copied whole; the result is checked as UTF-8 once.
  bool parse_string(std::string& out) {
    std::size_t start = i_;
    for (;;) {
      std::size_t j = i_;
      while (j < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[j]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++j;
      }
      if (j == text_.size()) {
        i_ = j;
        return fail_here(Syntax::EofWhileParsingString);
      }
      out.append(text_.substr(start, j - start));
      i_ = j + 1;
      if (text_[j] == '"') break;
      if (text_[j] != '\\') return fail_here(Syntax::ControlCharacterWhileParsingString);
      if (!parse_escape(out)) return false;
      start = i_;
    }
    if (!text::is_valid_utf8(out)) return fail_here(Syntax::InvalidUnicodeCodePoint);
    return true;
  }

  bool parse_escape(std::string& out) {
    if (at_end()) return fail_here(Syntax::EofWhileParsingString);
    switch (text_[i_++]) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return parse_unicode_escape(out);
      default:
        return fail_here(Syntax::InvalidEscape);
    }
  }

  bool parse_hex4(std::uint32_t& out) {
    if (text_.size() - i_ < 4) {
      i_ = text_.size();
      return fail_here(Syntax::EofWhileParsingString);
    }
    out = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_value(text_[i_ + static_cast<std::size_t>(k)]);
      valid = valid && digit >= 0;
      out = (out << 4) | static_cast<std::uint32_t>(digit & 0xF);
    }
    i_ += 4;
    return valid || fail_here(Syntax::InvalidEscape);
  }

  // The second half of a pair must follow at once as another \u escape.
  bool expect_escape_char(char c) {
    if (at_end()) return fail_here(Syntax::EofWhileParsingString);
    return text_[i_++] == c || fail_here(Syntax::UnexpectedEndOfHexEscape);
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t first = 0;
    if (!parse_hex4(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF)
      return fail_here(Syntax::LoneLeadingSurrogateInHexEscape);
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return true;
    }
    std::uint32_t second = 0;
    if (!expect_escape_char('\\') || !expect_escape_char('u') || !parse_hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) {
      return fail_here(Syntax::LoneLeadingSurrogateInHexEscape);
    }
    append_utf8(out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
    return true;
  }

  std::size_t skip_digits() {
    const std::size_t from = i_;
    while (i_ < text_.size() && is_digit(text_[i_]))
      ++i_;
    return i_ - from;
  }

  // After the sign. Integers that fit stay exact; everything else is converted from the text.
  bool parse_number(std::size_t begin, bool positive, Value& out) {
    if (at_end()) return fail_here(Syntax::EofWhileParsingValue);
    const char lead = text_[i_++];
    if (!is_digit(lead)) return fail_here(Syntax::InvalidNumber);
    std::uint64_t significand = static_cast<std::uint64_t>(lead - '0');
    bool overflowed = false;
    if (lead == '0') {
      if (!at_end() && is_digit(text_[i_])) return fail_peek(Syntax::InvalidNumber);
    } else {
      while (!at_end() && is_digit(text_[i_])) {
        const auto digit = static_cast<std::uint64_t>(text_[i_] - '0');
        overflowed = overflowed || significand > (UINT64_MAX - digit) / 10;
        if (!overflowed) significand = significand * 10 + digit;
        ++i_;
      }
    }
    bool is_float = overflowed;
    if (!at_end() && text_[i_] == '.') {
      is_float = true;
      ++i_;
      if (skip_digits() == 0) {
        return fail_peek(at_end() ? Syntax::EofWhileParsingValue : Syntax::InvalidNumber);
      }
    }
    if (!at_end() && (text_[i_] == 'e' || text_[i_] == 'E')) {
      is_float = true;
      if (!parse_exponent(significand == 0 && !overflowed)) return false;
    }
    if (!is_float) return integer_value(positive, significand, out);
    return float_value(begin, out);
  }

  bool integer_value(bool positive, std::uint64_t significand, Value& out) {
    if (positive) {
      out = Value(significand);
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
      // "-0" and integers below i64's range become floats, as in serde_json.
      out = Value(-static_cast<double>(significand));
    } else {
      out = Value(static_cast<std::int64_t>(0 - significand));
    }
    return true;
  }

  // An exponent beyond i32 is out of range at the digit where it overflows, unless the number
  // is zero or the exponent negative (then the value is zero and the digits are skipped).
  bool parse_exponent(bool zero_significand) {
    ++i_;
    bool positive_exponent = true;
    if (!at_end() && (text_[i_] == '+' || text_[i_] == '-')) positive_exponent = text_[i_++] == '+';
    if (at_end()) return fail_here(Syntax::EofWhileParsingValue);
    if (!is_digit(text_[i_++])) return fail_here(Syntax::InvalidNumber);
    std::int64_t exponent = text_[i_ - 1] - '0';
    while (!at_end() && is_digit(text_[i_])) {
      exponent = exponent * 10 + (text_[i_++] - '0');
      if (exponent > INT32_MAX) {
        if (!zero_significand && positive_exponent) return fail_here(Syntax::NumberOutOfRange);
        skip_digits();
        huge_negative_exponent_ = true;
        return true;
      }
    }
    return true;
  }

  bool float_value(std::size_t begin, Value& out) {
    const bool negative = text_[begin] == '-';
    if (huge_negative_exponent_) {
      huge_negative_exponent_ = false;
      out = Value(negative ? -0.0 : 0.0);
      return true;
    }
    double f = 0;
    const char* first = text_.data() + begin;
    const auto [end, ec] = std::from_chars(first, text_.data() + i_, f);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(begin)) return fail_here(Syntax::NumberOutOfRange);
      f = negative ? -0.0 : 0.0;
    }
    out = Value(f);
    return true;
  }

  // Whether an out-of-range number [begin, i_) is too large (rather than too small): its
  // decimal magnitude (digits before the point, or minus the zeros after it) plus exponent.
  bool overflows(std::size_t begin) const {
    std::string_view number = text_.substr(begin, i_ - begin);
    if (number.front() == '-') number.remove_prefix(1);
    const std::size_t e = std::min(number.find_first_of("eE"), number.size());
    std::int64_t exponent = 0;
    if (e < number.size()) {
      std::string_view digits = number.substr(e + 1);
      const bool minus = digits.front() == '-';
      if (digits.front() == '+' || minus) digits.remove_prefix(1);
      std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
      if (minus) exponent = -exponent;
    }
    const std::string_view mantissa = number.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first_nonzero = mantissa.find_first_not_of("0.");
    std::int64_t magnitude = 0;
    if (first_nonzero < point) {
      magnitude = static_cast<std::int64_t>(point - first_nonzero);
    } else if (first_nonzero != std::string_view::npos) {
      magnitude = -static_cast<std::int64_t>(first_nonzero - point - 1);
    }
    return magnitude + exponent > 0;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  int remaining_depth_ = max_depth;
  bool huge_negative_exponent_ = false;
  Error error_;
};

}  // namespace

Result<Value, Error> parse(std::string_view text) {
  Prefix prefix = Parser(text).run();
  if (prefix.error) return fail(std::move(*prefix.error));
  return std::move(prefix.value);
}

Prefix parse_prefix(std::string_view text) {
  return Parser(text).run();
}

}  // namespace kestrival::json
