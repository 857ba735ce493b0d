// The plain readers and the places where serde_json locates their errors: a streaming reader
// stands after a scalar it has read, but before an array or object it refused.
#include "kestrival/base/json/read.hpp"

#include <cmath>
#include <limits>

#include "json/read_detail.hpp"
#include "json/syntax.hpp"

namespace kestrival::json {

Error InputAccess::located(const Input& in, std::string message, std::size_t consumed) {
  Error error{std::move(message), std::nullopt};
  if (in.origin_ == Origin::Text && consumed != no_offset) {
    error.location = detail::location_after(in.source_, consumed);
  }
  return error;
}

std::size_t InputAccess::skip_whitespace(const Input& in, std::size_t offset) {
  const std::string_view source = in.source_;
  while (offset < source.size() && (source[offset] == ' ' || source[offset] == '\n' ||
                                    source[offset] == '\t' || source[offset] == '\r')) {
    ++offset;
  }
  return offset;
}

char InputAccess::byte_at(const Input& in, std::size_t offset) {
  return offset < in.source_.size() ? in.source_[offset] : '\0';
}

bool InputAccess::at_end(const Input& in, std::size_t offset) {
  return offset >= in.source_.size();
}

std::string_view InputAccess::shown(const Input& in, std::string_view text) {
  return in.values_ == Values::Masked ? message::kMasked : text;
}

Input Input::from_text(const Value& value, std::string_view source, Values values) {
  return Input(value, source, Origin::Text, values);
}

Input Input::from_value(const Value& value) {
  return Input(value, {}, Origin::Value, Values::Shown);
}

Input Input::child(const Value& inner) const {
  Input out = *this;
  out.value_ = &inner;
  out.skipped_key_ = {};
  out.first_element_ = 0;
  return out;
}

Error Input::invalid_type(std::string_view expected) const {
  const Span span = value_->span();
  const bool container = value_->is_array() || value_->is_object();
  return InputAccess::located(*this, message::invalid_type(*value_, expected, values_),
                              container ? span.begin : span.end);
}

Error Input::invalid_value(std::string_view expected) const {
  const Span span = value_->span();
  const bool container = value_->is_array() || value_->is_object();
  return InputAccess::located(*this, message::invalid_value(*value_, expected, values_),
                              container ? span.begin : span.end);
}

Error Input::error_after(std::string message) const {
  return InputAccess::located(*this, std::move(message), value_->span().end);
}

Error locate_in_array(Input in, std::size_t index, Error error) {
  if (error.location || in.origin() != Origin::Text) return error;
  const Value::Array& elements = *in.value().get_array();
  std::size_t consumed = InputAccess::skip_whitespace(in, elements[index].span().end);
  // serde_json's end of sequence: it takes the `]`, or a comma and the space after it.
  if (InputAccess::byte_at(in, consumed) == ']') {
    ++consumed;
  } else if (InputAccess::byte_at(in, consumed) == ',') {
    consumed = InputAccess::skip_whitespace(in, consumed + 1);
  }
  return InputAccess::located(in, std::move(error.message), consumed);
}

Error locate_in_object(Input in, const Member& member, Error error) {
  if (error.location || in.origin() != Origin::Text) return error;
  std::size_t consumed = InputAccess::skip_whitespace(in, member.value.span().end);
  // serde_json's end of map takes the `}` but leaves a comma.
  if (InputAccess::byte_at(in, consumed) == '}') ++consumed;
  return InputAccess::located(in, std::move(error.message), consumed);
}

namespace {

bool before(const Location& a, const Location& b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}

}  // namespace

// A reading error comes first when it lies before the syntax error, or at the same place: a
// streaming reader refuses a value it has read before it looks at what follows. An unlocated one
// comes from a value whose end the parser never reached, unless the whole text is a value read
// whole (a buffered tagged body at the top, followed by trailing characters).
std::optional<Error> first_error(const Prefix& prefix, Status status) {
  if (status) return prefix.error;
  Error& reading = status.error();
  if (!prefix.error) return std::move(reading);
  const bool reading_first = reading.location ? !before(*prefix.error->location, *reading.location)
                                              : prefix.value.span().end != no_offset;
  if (reading_first) return std::move(reading);
  return prefix.error;
}

Status read_json(Input in, bool& out) {
  const auto b = in.value().get_bool();
  if (!b) return fail(in.invalid_type("a boolean"));
  out = *b;
  return {};
}

Status read_json(Input in, std::string& out) {
  const std::string* s = in.value().get_string();
  if (s == nullptr) return fail(in.invalid_type("a string"));
  out = *s;
  return {};
}

Status read_json(Input in, std::filesystem::path& out) {
  const std::string* s = in.value().get_string();
  if (s == nullptr) return fail(in.invalid_type("path string"));
  out = *s;
  return {};
}

Status read_json(Input in, double& out) {
  const auto f = in.value().get_f64();
  if (!f) return fail(in.invalid_type("f64"));
  out = *f;
  return {};
}

// As Rust's `f64 as f32`: nearest, and infinity beyond f32's range (half an ulp past its
// largest value rounds up).
Status read_json(Input in, float& out) {
  const auto f = in.value().get_f64();
  if (!f) return fail(in.invalid_type("f32"));
  constexpr double overflow = 0x1p128 - 0x1p103;
  if (std::fabs(*f) >= overflow) {
    out = *f > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  } else {
    out = static_cast<float>(*f);
  }
  return {};
}

Status read_json(Input in, Value& out) {
  out = in.value();
  return {};
}

Status read_unsigned(Input in, std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const Value& v = in.value();
  if (v.kind() == Kind::Int) return fail(in.invalid_value(expected));
  const auto u = v.get_u64();
  if (!u) return fail(in.invalid_type(expected));
  if (*u > max) return fail(in.invalid_value(expected));
  out = *u;
  return {};
}

Status read_signed(Input in, std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view expected) {
  const Value& v = in.value();
  if (!v.is_integer()) return fail(in.invalid_type(expected));
  const auto i = v.get_i64();
  if (!i || *i < min || *i > max) return fail(in.invalid_value(expected));
  out = *i;
  return {};
}

Status read_usize(Input in, std::size_t& out) {
  std::uint64_t v = 0;
  auto status = read_unsigned(in, v, std::numeric_limits<std::size_t>::max(), "usize");
  if (status) out = static_cast<std::size_t>(v);
  return status;
}

Status read_isize(Input in, std::ptrdiff_t& out) {
  std::int64_t v = 0;
  auto status = read_signed(in, v, std::numeric_limits<std::ptrdiff_t>::min(),
                            std::numeric_limits<std::ptrdiff_t>::max(), "isize");
  if (status) out = static_cast<std::ptrdiff_t>(v);
  return status;
}

}  // namespace kestrival::json
