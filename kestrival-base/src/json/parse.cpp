// Recursive descent over the bytes; each error is raised at its fixed byte (json.hpp). "Here"
// errors are located after the bytes consumed so far; "peek" errors also count the byte looked
// at.
#include "kestrival/base/json/parse.hpp"

#include <algorithm>
#include <charconv>

#include "json/scanner.hpp"
#include "json/syntax.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::json {
namespace {

using detail::Syntax;

// Turns JSON text into a `Value` tree, or only checks it when the output pointer is null. `value`
// skips whitespace, `token` chooses by the first byte, and containers call `value` again for what
// they hold, all moving the one shared position `i_`. A failing step stores its error and returns
// false or `Step::Failed`, which callers pass up at once. Containers still hand over what they had
// read, so the tree of a broken text is usable up to the break. `parse_prefix` returns that tree
// beside the error, while `parse` drops it.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Surrogates never get here from `unicode_escape`, which refuses or combines them. U+20AC takes
// the three-byte branch and gives E2 82 AC.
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

Value integer_value(bool positive, std::uint64_t significand) {
  if (positive) return Value(significand);
  // "-0" and integers below i64's range become floats: no integer holds them.
  if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
    // The negation comes after the conversion to double: a negated integer zero would lose its
    // sign.
    return Value(-static_cast<double>(significand));
  }
  // The subtraction wraps in unsigned arithmetic, so 5 becomes 2^64 - 5 and then -5, and 2^63
  // gives the lowest i64 without a signed overflow.
  return Value(static_cast<std::int64_t>(0 - significand));
}

}  // namespace

namespace detail {

Error Scanner::make_error(Syntax code, std::size_t consumed) const {
  return Error{std::string(display(code)), location_after(text_, consumed)};
}

// Counts the bytes before `i_`, so a caller that wants the offending byte included must step over
// it first.
bool Scanner::fail_here(Syntax code) {
  error_ = make_error(code, i_);
  return false;
}

// In `[1 2]` the error is raised with `i_` at 3 and located after 4 bytes. At the end of the text
// there is no byte to add, hence the `min`.
bool Scanner::fail_peek(Syntax code) {
  error_ = make_error(code, std::min(text_.size(), i_ + 1));
  return false;
}

Scanner::Step Scanner::step_failed(Syntax code) {
  fail_peek(code);
  return Step::Failed;
}

void Scanner::skip_whitespace() {
  while (i_ < text_.size()) {
    const char c = text_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++i_;
  }
}

bool Scanner::end_of_text() {
  skip_whitespace();
  return at_end() || fail_peek(Syntax::TrailingCharacters);
}

bool Scanner::value(Value* out) {
  skip_whitespace();
  const std::size_t begin = i_;
  const bool ok = token(out);
  // An end of `no_offset` marks a value that was not read whole; `first_error` for a `Prefix`
  // tests the top value for it.
  if (out != nullptr) out->set_span(Span{begin, ok ? i_ : no_offset});
  return ok;
}

bool Scanner::token(Value* out) {
  if (at_end()) return fail_peek(Syntax::EofWhileParsingValue);
  const std::size_t begin = i_;
  switch (text_[i_]) {
    case 'n':
      return ident("null", out, Value());
    case 't':
      return ident("true", out, Value(true));
    case 'f':
      return ident("false", out, Value(false));
    case '-':
      ++i_;
      // `begin` still points at the sign, because `float_value` converts the text from there.
      return number(begin, false, out);
    case '"': {
      if (out == nullptr) return string(nullptr);
      // The string is built aside, so a refused one leaves `*out` as it was.
      std::string s;
      if (!string(&s)) return false;
      *out = Value(std::move(s));
      return true;
    }
    case '[':
      return container(out, &Scanner::array);
    case '{':
      return container(out, &Scanner::object);
    default:
      if (!is_digit(text_[i_])) return fail_peek(Syntax::ExpectedSomeValue);
      return number(begin, true, out);
  }
}

// `token` has already matched the first letter. Each later byte is consumed before it is compared,
// so `nuLl` fails with three bytes counted.
bool Scanner::ident(std::string_view word, Value* out, Value value) {
  ++i_;
  for (char expected : word.substr(1)) {
    if (at_end()) return fail_here(Syntax::EofWhileParsingValue);
    if (text_[i_++] != expected) return fail_here(Syntax::ExpectedSomeIdent);
  }
  if (out != nullptr) *out = std::move(value);
  return true;
}

// With 3 remaining, two containers can be open and the third is refused. The bracket is not
// consumed on refusal, so `fail_peek` counts it. `element` and `member` give the level back when
// they consume the closing bracket.
bool Scanner::enter() {
  if (--remaining_depth_ == 0) return fail_peek(Syntax::RecursionLimitExceeded);
  ++i_;
  return true;
}

bool Scanner::container(Value* out, bool (Scanner::*body)(Value*)) {
  return enter() && (this->*body)(out);
}

Scanner::Step Scanner::element(bool first) {
  skip_whitespace();
  if (at_end()) return step_failed(Syntax::EofWhileParsingList);
  // The closing bracket is tested before the comma, so `[]` and `[1]` both end here, while `[1,]`
  // gets past the comma and is refused as a trailing comma below.
  if (text_[i_] == ']') {
    ++i_;
    ++remaining_depth_;
    return Step::End;
  }
  if (!first) {
    if (text_[i_] != ',') return step_failed(Syntax::ExpectedListCommaOrEnd);
    ++i_;
    skip_whitespace();
    if (at_end()) return step_failed(Syntax::EofWhileParsingValue);
    if (text_[i_] == ']') return step_failed(Syntax::TrailingComma);
  }
  // The first byte of the item is not checked here: for `[,` this returns Item, and the following
  // `value` call reports the error.
  return Step::Item;
}

// A failed element stays in the array, as far as it was read.
bool Scanner::array(Value* out) {
  Value::Array elements;
  Value::Array* kept = out != nullptr ? &elements : nullptr;
  bool ok = true;
  for (bool first = true;; first = false) {
    const Step step = element(first);
    if (step != Step::Item) {
      ok = step == Step::End;
      break;
    }
    // The new element's address stays good during the call, since nested values go into their own
    // containers and only this loop grows the array.
    if (!value(kept != nullptr ? &kept->emplace_back() : nullptr)) {
      ok = false;
      break;
    }
  }
  if (out != nullptr) *out = Value(std::move(elements));
  return ok;
}

Scanner::Step Scanner::member(bool first, std::string* key, Span& key_span) {
  skip_whitespace();
  if (at_end()) return step_failed(Syntax::EofWhileParsingObject);
  if (text_[i_] == '}') {
    ++i_;
    ++remaining_depth_;
    return Step::End;
  }
  if (!first) {
    if (text_[i_] != ',') return step_failed(Syntax::ExpectedObjectCommaOrEnd);
    ++i_;
    skip_whitespace();
    if (at_end()) return step_failed(Syntax::EofWhileParsingValue);
    if (text_[i_] == '}') return step_failed(Syntax::TrailingComma);
  }
  if (text_[i_] != '"') return step_failed(Syntax::KeyMustBeAString);
  const std::size_t key_begin = i_;
  if (!string(key)) return Step::Failed;
  // The span takes in both quotes, so its end is the offset just after the closing one.
  key_span = Span{key_begin, i_};
  return Step::Item;
}

bool Scanner::colon() {
  skip_whitespace();
  if (at_end()) return fail_peek(Syntax::EofWhileParsingObject);
  if (text_[i_] != ':') return fail_peek(Syntax::ExpectedColon);
  ++i_;
  return true;
}

bool Scanner::object(Value* out) {
  Value::Object kept;
  const bool ok = members(out != nullptr ? &kept : nullptr);
  if (out != nullptr) *out = Value(std::move(kept));
  return ok;
}

// A member joins the object once its key is read, so that a reader can refuse the key before
// the syntax error that follows it.
bool Scanner::members(Value::Object* members) {
  for (bool first = true;; first = false) {
    std::string key;
    Span key_span;
    const Step step = member(first, members != nullptr ? &key : nullptr, key_span);
    if (step != Step::Item) return step == Step::End;
    Value* value_out = nullptr;
    if (members != nullptr) {
      Member& m = members->emplace_back();
      m.key = std::move(key);
      m.key_span = key_span;
      // Stands in until `value` sets the real span; if the colon is missing, the member keeps a
      // null value marked as unfinished.
      m.value.set_span(Span{i_, no_offset});
      value_out = &m.value;
    }
    if (!colon() || !value(value_out)) return false;
  }
}

bool Scanner::string(std::string* out) {
  ++i_;
  return string_body(out);
}

// After the opening quote. Plain runs are copied whole; the result must be UTF-8, which holds
// exactly when every plain run is (escapes give whole characters), so a skipped string is
// checked run by run and refused at its end like a built one.
bool Scanner::string_body(std::string* out) {
  std::size_t start = i_;
  bool valid_runs = true;
  for (;;) {
    std::size_t j = i_;
    while (j < text_.size()) {
      // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken
      // for control characters.
      const auto c = static_cast<unsigned char>(text_[j]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++j;
    }
    if (j == text_.size()) {
      i_ = j;
      return fail_here(Syntax::EofWhileParsingString);
    }
    const std::string_view run = text_.substr(start, j - start);
    if (out != nullptr) {
      out->append(run);
    } else if (valid_runs) {
      // Runs break only at ASCII bytes, so no valid multi-byte character is split between two of
      // them.
      valid_runs = text::is_valid_utf8(run);
    }
    // Steps over the stopping byte before looking at it: a control character is then counted in
    // its error, and `escape` starts just after the backslash.
    i_ = j + 1;
    if (text_[j] == '"') break;
    if (text_[j] != '\\') return fail_here(Syntax::ControlCharacterWhileParsingString);
    if (!escape(out)) return false;
    start = i_;
  }
  const bool valid = out != nullptr ? text::is_valid_utf8(*out) : valid_runs;
  return valid || fail_here(Syntax::InvalidUnicodeCodePoint);
}

bool Scanner::escape(std::string* out) {
  if (at_end()) return fail_here(Syntax::EofWhileParsingString);
  char decoded = 0;
  switch (text_[i_++]) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u':
      return unicode_escape(out);
    default:
      return fail_here(Syntax::InvalidEscape);
  }
  if (out != nullptr) out->push_back(decoded);
  return true;
}

bool Scanner::hex4(std::uint32_t& out) {
  // `i_` never exceeds the size, so the subtraction cannot wrap.
  if (text_.size() - i_ < 4) {
    i_ = text_.size();
    return fail_here(Syntax::EofWhileParsingString);
  }
  out = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[i_ + static_cast<std::size_t>(k)]);
    valid = valid && digit >= 0;
    // The mask turns the -1 of a bad digit into 15. That result is not used, as the call returns
    // false, but all four bytes are consumed first, so the error lies after the fourth.
    out = (out << 4) | static_cast<std::uint32_t>(digit & 0xF);
  }
  i_ += 4;
  return valid || fail_here(Syntax::InvalidEscape);
}

// The second half of a pair must follow at once as another \u escape.
bool Scanner::expect_escape_char(char c) {
  if (at_end()) return fail_here(Syntax::EofWhileParsingString);
  return text_[i_++] == c || fail_here(Syntax::UnexpectedEndOfHexEscape);
}

bool Scanner::unicode_escape(std::string* out) {
  std::uint32_t first = 0;
  if (!hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(Syntax::LoneLeadingSurrogateInHexEscape);
  if (first < 0xD800 || first > 0xDBFF) {
    if (out != nullptr) append_utf8(*out, first);
    return true;
  }
  std::uint32_t second = 0;
  if (!expect_escape_char('\\') || !expect_escape_char('u') || !hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) {
    return fail_here(Syntax::LoneLeadingSurrogateInHexEscape);
  }
  // Each half carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding 0x10000
  // makes U+1F600.
  if (out != nullptr) append_utf8(*out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
  return true;
}

std::size_t Scanner::skip_digits() {
  const std::size_t from = i_;
  while (i_ < text_.size() && is_digit(text_[i_]))
    ++i_;
  return i_ - from;
}

// After the sign. Integers that fit stay exact; everything else is converted from the text.
bool Scanner::number(std::size_t begin, bool positive, Value* out) {
  if (at_end()) return fail_here(Syntax::EofWhileParsingValue);
  const char lead = text_[i_++];
  if (!is_digit(lead)) return fail_here(Syntax::InvalidNumber);
  std::uint64_t significand = static_cast<std::uint64_t>(lead - '0');
  bool overflowed = false;
  if (lead == '0') {
    // A leading zero must stand alone before the point or exponent, so `01` is refused at the 1.
    if (!at_end() && is_digit(text_[i_])) return fail_peek(Syntax::InvalidNumber);
  } else {
    while (!at_end() && is_digit(text_[i_])) {
      const auto digit = static_cast<std::uint64_t>(text_[i_] - '0');
      // Tests before multiplying, so the significand never wraps. After 1844674407370955161 a 5
      // still fits, as (UINT64_MAX - 5) / 10 is that same number, but a 6 does not.
      overflowed = overflowed || significand > (UINT64_MAX - digit) / 10;
      if (!overflowed) significand = significand * 10 + digit;
      ++i_;
    }
  }
  // An integer too large for 64 bits becomes a float; its digits are read again from the text,
  // since the significand stopped growing.
  bool is_float = overflowed;
  // Zero only when every digit is: 0.5 is not, although its integer part is.
  bool zero = significand == 0 && !overflowed;
  if (!at_end() && text_[i_] == '.') {
    is_float = true;
    const std::size_t fraction = ++i_;
    if (skip_digits() == 0) {
      return fail_peek(at_end() ? Syntax::EofWhileParsingValue : Syntax::InvalidNumber);
    }
    zero = zero &&
           text_.substr(fraction, i_ - fraction).find_first_not_of('0') == std::string_view::npos;
  }
  if (!at_end() && (text_[i_] == 'e' || text_[i_] == 'E')) {
    is_float = true;
    if (!exponent(zero)) return false;
  }
  if (!is_float) {
    if (out != nullptr) *out = integer_value(positive, significand);
    return true;
  }
  return float_value(begin, out);
}

// An exponent beyond i32 is out of range at the digit where it overflows, unless the number
// is zero or the exponent negative (then the value is zero and the digits are skipped).
bool Scanner::exponent(bool zero_significand) {
  ++i_;
  bool positive_exponent = true;
  if (!at_end() && (text_[i_] == '+' || text_[i_] == '-')) positive_exponent = text_[i_++] == '+';
  if (at_end()) return fail_here(Syntax::EofWhileParsingValue);
  if (!is_digit(text_[i_++])) return fail_here(Syntax::InvalidNumber);
  std::int64_t exponent = text_[i_ - 1] - '0';
  while (!at_end() && is_digit(text_[i_])) {
    exponent = exponent * 10 + (text_[i_++] - '0');
    // The check after each digit also keeps the 64-bit sum far from overflowing: 2147483648 is
    // caught at its tenth digit.
    if (exponent > INT32_MAX) {
      if (!zero_significand && positive_exponent) return fail_here(Syntax::NumberOutOfRange);
      skip_digits();
      // Tells `float_value` to give a signed zero without converting. It is also set for a zero
      // with a huge positive exponent, such as `0e9999999999`.
      huge_negative_exponent_ = true;
      return true;
    }
  }
  return true;
}

bool Scanner::float_value(std::size_t begin, Value* out) {
  const bool negative = text_[begin] == '-';
  if (huge_negative_exponent_) {
    // Cleared at once, or the next float in the same text would be read as zero too.
    huge_negative_exponent_ = false;
    if (out != nullptr) *out = Value(negative ? -0.0 : 0.0);
    return true;
  }
  double f = 0;
  const char* first = text_.data() + begin;
  const auto [end, ec] = std::from_chars(first, text_.data() + i_, f);
  // `from_chars` reports too large and too small with the same code, so `overflows` has to tell
  // them apart; `1e-400` becomes 0.0.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(begin)) return fail_here(Syntax::NumberOutOfRange);
    f = negative ? -0.0 : 0.0;
  }
  if (out != nullptr) *out = Value(f);
  return true;
}

// Whether an out-of-range number [begin, i_) is too large (rather than too small): its
// decimal magnitude (digits before the point, or minus the zeros after it) plus exponent.
bool Scanner::overflows(std::size_t begin) const {
  std::string_view number = text_.substr(begin, i_ - begin);
  if (number.front() == '-') number.remove_prefix(1);
  const std::size_t e = std::min(number.find_first_of("eE"), number.size());
  std::int64_t exponent = 0;
  if (e < number.size()) {
    std::string_view digits = number.substr(e + 1);
    const bool minus = digits.front() == '-';
    // `from_chars` takes no leading plus, so the sign is removed first. The digits fit easily, as
    // `exponent` lets nothing above INT32_MAX through to here.
    if (digits.front() == '+' || minus) digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    if (minus) exponent = -exponent;
  }
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first_nonzero = mantissa.find_first_not_of("0.");
  std::int64_t magnitude = 0;
  // `123.4e400` has magnitude 3 and sums to 403, too large; `0.001e-400` has -2 and sums to -402,
  // too small. The sign is enough, because numbers outside the range of a double lie hundreds of
  // powers of ten from 1.
  if (first_nonzero < point) {
    magnitude = static_cast<std::int64_t>(point - first_nonzero);
  } else if (first_nonzero != std::string_view::npos) {
    magnitude = -static_cast<std::int64_t>(first_nonzero - point - 1);
  }
  return magnitude + exponent > 0;
}

}  // namespace detail

Prefix parse_prefix(std::string_view text) {
  detail::Scanner scanner(text);
  Prefix out;
  // Trailing characters are looked for only after a whole value, so in that case the value keeps
  // its real end beside the error.
  if (!scanner.value(&out.value) || !scanner.end_of_text()) out.error = scanner.error();
  return out;
}

Result<Value, Error> parse(std::string_view text) {
  Prefix prefix = parse_prefix(text);
  if (prefix.error) return fail(std::move(*prefix.error));
  return std::move(prefix.value);
}

}  // namespace kestrival::json
