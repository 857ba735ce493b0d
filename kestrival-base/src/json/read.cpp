// The plain readers: scalars, from a tree or straight from the text.
#include "kestrival/base/json/read.hpp"

#include <cmath>
#include <limits>

#include "json/read_detail.hpp"
#include "json/stream.hpp"

namespace kestrival::json {

// The value is looked at through `head`, and `out` is written only once its kind fits, so a failed
// read leaves the caller's value as it was.
Status read_json(Input in, bool& out) {
  const auto b = InputAccess::head(in).get_bool();
  if (!b) return fail(in.invalid_type("a boolean"));
  out = *b;
  return {};
}

Status read_json(Input in, std::string& out) {
  if (InputAccess::take_string(in, out)) return {};
  // Reached by a tree's string and by anything that is no string; the latter gives null here and
  // so the type error.
  const std::string* s = InputAccess::head(in).get_string();
  if (s == nullptr) return fail(in.invalid_type("a string"));
  out = *s;
  return {};
}

Status read_json(Input in, std::filesystem::path& out) {
  // Decoded into a local string first, so `out` changes only when the whole string was read.
  if (std::string taken; InputAccess::take_string(in, taken)) {
    out = std::move(taken);
    return {};
  }
  const std::string* s = InputAccess::head(in).get_string();
  if (s == nullptr) return fail(in.invalid_type("path string"));
  out = *s;
  return {};
}

Status read_json(Input in, double& out) {
  const auto f = InputAccess::head(in).get_f64();
  if (!f) return fail(in.invalid_type("f64"));
  out = *f;
  return {};
}

// The nearest f32, and infinity beyond f32's range (from half an ulp past its largest value, as
// rounding to nearest has it), where a plain conversion would be undefined.
Status read_json(Input in, float& out) {
  const auto f = InputAccess::head(in).get_f64();
  if (!f) return fail(in.invalid_type("f32"));
  // The largest float is 2^128 - 2^104 and half its ulp is 2^103. A value exactly on this bound is
  // a tie that rounds to even, hence to infinity, so the test is `>=`.
  constexpr double overflow = 0x1p128 - 0x1p103;
  if (std::fabs(*f) >= overflow) {
    out = *f > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  } else {
    out = static_cast<float>(*f);
  }
  return {};
}

// From text, built straight from it.
Status read_json(Input in, Value& out) {
  if (detail::TextStream* stream = InputAccess::stream(in)) {
    // Succeeds even where the text is malformed: the stream keeps the syntax error, and
    // `first_error` reports it later.
    out = stream->build(InputAccess::offset(in), InputAccess::depth(in));
  } else {
    out = in.value();
  }
  return {};
}

Status read_unsigned(Input in, std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const Value& v = InputAccess::head(in);
  // Tested before `get_u64`, so that an Int is reported as an invalid value and not as a wrong
  // type.
  if (v.kind() == Kind::Int) return fail(in.invalid_value(expected));
  const auto u = v.get_u64();
  if (!u) return fail(in.invalid_type(expected));
  if (*u > max) return fail(in.invalid_value(expected));
  out = *u;
  return {};
}

Status read_signed(Input in, std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view expected) {
  const Value& v = InputAccess::head(in);
  if (!v.is_integer()) return fail(in.invalid_type(expected));
  const auto i = v.get_i64();
  // Both bounds are inclusive: with -128 and 127, -128 passes and 128 fails. An integer beyond
  // int64 has no `i` and fails likewise.
  if (!i || *i < min || *i > max) return fail(in.invalid_value(expected));
  out = *i;
  return {};
}

Status read_usize(Input in, std::size_t& out) {
  std::uint64_t v = 0;
  // The limit keeps the cast below lossless: where size_t has 32 bits, 4294967296 is refused, not
  // cut to 0.
  auto status = read_unsigned(in, v, std::numeric_limits<std::size_t>::max(), "usize");
  if (status) out = static_cast<std::size_t>(v);
  return status;
}

}  // namespace kestrival::json
