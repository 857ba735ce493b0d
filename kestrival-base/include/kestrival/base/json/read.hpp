// The typed reader: records read themselves from JSON text or a value, with the error texts
// and positions of json.hpp.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestrival/base/json/error.hpp"
#include "kestrival/base/json/parse.hpp"
#include "kestrival/base/json/value.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::json {

using Status = Result<void, Error>;

// Where the value comes from; it decides a few texts and the positions.
enum class Origin : std::uint8_t {
  Text,      // read from JSON text: errors located where the reader stood when it failed
  Value,     // a tree (a merged patch, a command's argument): no positions
  Buffered,  // the body of an internally tagged enum, built as a tree to find its tag: no
             // positions (the enclosing list or record locates them when the value came from
             // text)
};

// How error texts show the strings and numbers of the input: as they are, or each as "***" for
// texts bound for a log, where any of them may be a secret. A masked text keeps its shape and
// position ("invalid type: string \"***\", expected u32 at line 3 column 20"); variant names
// and unknown keys taken from the input are masked too.
enum class Values : std::uint8_t { Shown, Masked };

namespace detail {
class TextStream;
}

// One value being read, with what is needed to word and locate its errors. Cheap to copy. It
// stands for a value in a tree, or for a value in a text being read (see read_text): then the
// readers take it straight from the text, and a tree is built only for what asks for one.
class Input {
 public:
  // A value parsed from `source` (by json::parse or json::parse_prefix): errors are located.
  [[nodiscard]] static Input from_text(const Value& value, std::string_view source,
                                       Values values = Values::Shown);
  // A value built in code (or one whose text is not at hand): errors are not located.
  [[nodiscard]] static Input from_value(const Value& value);

  // The value as a tree. For a value read from text it is built on the first call and lives
  // until the enclosing list or record moves past it (or the reading ends).
  [[nodiscard]] const Value& value() const;
  [[nodiscard]] bool is_null() const;
  [[nodiscard]] Origin origin() const { return origin_; }
  [[nodiscard]] Values values() const { return values_; }

  // "invalid type: {found}, expected {expected}", found worded as `string "x"`, `integer `5``,
  // `floating point `1.5``, `boolean `true``, `null`, `sequence` or `map`.
  [[nodiscard]] Error invalid_type(std::string_view expected) const;
  // "invalid value: {found}, expected {expected}".
  [[nodiscard]] Error invalid_value(std::string_view expected) const;
  // Any other text, located after this value (where the reader stands once it has read it).
  [[nodiscard]] Error error_after(std::string message) const;

  // The same source and origin for a value inside this one's tree.
  [[nodiscard]] Input child(const Value& inner) const;

 private:
  friend class ObjectReader;
  friend class TextReading;
  friend struct InputAccess;

  Input(const Value& value, std::string_view source, Origin origin, Values values)
      : value_(&value), source_(source), origin_(origin), values_(values) {}
  Input(detail::TextStream& stream, std::string_view source, std::size_t offset, int depth,
        Values values)
      : stream_(&stream),
        offset_(offset),
        depth_(depth),
        source_(source),
        origin_(Origin::Text),
        values_(values) {}

  const Value* value_ = nullptr;  // null for a value read from text
  // A value read from text: where its text begins and the nesting depth left there.
  detail::TextStream* stream_ = nullptr;
  std::size_t offset_ = 0;
  int depth_ = 0;
  std::string_view source_;
  Origin origin_;
  Values values_;
  // A buffered tagged-enum body is the enclosing object without its tag member, or the array
  // without its first element.
  std::string_view skipped_key_;
  std::size_t first_element_ = 0;
};

// The elements of an array, in order. Read from text, the array ends early where the text
// fails (as json::parse_prefix keeps it), and an element left unread is skipped, checked but
// not built.
class Elements {
 public:
  // None when `in` is no array.
  [[nodiscard]] static std::optional<Elements> of(Input in);
  // The next element; none after the last.
  [[nodiscard]] std::optional<Input> next();
  // An unlocated error of the element next() gave last (see Origin::Buffered), located where
  // the list's reader stands once it has moved past that element: past the `]`, or past the
  // comma and the space after it.
  [[nodiscard]] Error locate(Error error);

 private:
  friend struct InputAccess;
  explicit Elements(Input array) : array_(array) {}

  Input array_;
  std::size_t given_ = 0;            // elements given so far
  std::size_t current_ = no_offset;  // from text: where the element given last begins
  bool done_ = false;
  std::size_t end_ = no_offset;  // once done: past the array, unknown where it failed
};

// ---- Plain types. Each reads one value or returns the first error. ----
// Expectation names in the texts: "a boolean", "a string", "u8".."u64", "i8".."i64",
// "f32", "f64", "a sequence", "path string". Integers refuse floats (invalid type) and
// out-of-range values (invalid value); floats take integers too.

[[nodiscard]] Status read_json(Input in, bool& out);
[[nodiscard]] Status read_json(Input in, std::string& out);
[[nodiscard]] Status read_json(Input in, double& out);
[[nodiscard]] Status read_json(Input in, float& out);
[[nodiscard]] Status read_json(Input in, std::filesystem::path& out);
// Any JSON value, copied as it is.
[[nodiscard]] Status read_json(Input in, Value& out);

[[nodiscard]] Status read_signed(Input in, std::int64_t& out, std::int64_t min, std::int64_t max,
                                 std::string_view expected);
[[nodiscard]] Status read_unsigned(Input in, std::uint64_t& out, std::uint64_t max,
                                   std::string_view expected);

template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, char>) [[nodiscard]] Status
    read_json(Input in, I& out) {
  static constexpr std::array<std::string_view, 4> unsigned_names = {"u8", "u16", "u32", "u64"};
  static constexpr std::array<std::string_view, 4> signed_names = {"i8", "i16", "i32", "i64"};
  constexpr std::size_t rank = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
  if constexpr (std::is_signed_v<I>) {
    std::int64_t v = 0;
    auto status = read_signed(in, v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                              signed_names[rank]);
    if (status) out = static_cast<I>(v);
    return status;
  } else {
    std::uint64_t v = 0;
    auto status = read_unsigned(in, v, std::numeric_limits<I>::max(), unsigned_names[rank]);
    if (status) out = static_cast<I>(v);
    return status;
  }
}

// A count such as the recognition settings' `threads`: its texts name it "usize", not "u64"
// ("invalid value: integer `-1`, expected usize").
[[nodiscard]] Status read_usize(Input in, std::size_t& out);

// Null (or, in a record, an absent key) is none; anything else must read as T.
template <class T>
[[nodiscard]] Status read_json(Input in, std::optional<T>& out) {
  if (in.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  auto status = read_json(in, inner);
  if (status) out = std::move(inner);
  return status;
}

template <class T>
[[nodiscard]] Status read_json(Input in, std::vector<T>& out) {
  auto elements = Elements::of(in);
  if (!elements) return fail(in.invalid_type("a sequence"));
  out.clear();
  while (auto element = elements->next()) {
    T item{};
    auto status = read_json(*element, item);
    if (!status) return fail(elements->locate(std::move(status.error())));
    out.push_back(std::move(item));
  }
  return {};
}

// ---- Enumerations ----

// A unit variant: the string "name", or an object whose one key is "name" with the value null.
// Unknown names give "unknown variant `x`, expected one of `a`, `b`, `c`" ("expected `a` or
// `b`" for two, "expected `a`" for one). Returns the index into `names`.
[[nodiscard]] Result<std::size_t, Error> read_variant_index(
    Input in, std::span<const std::string_view> names);

template <class E>
struct Variant {
  std::string_view name;
  E value;
};

template <class E, std::size_t N>
[[nodiscard]] Status read_unit_variant(Input in, E& out, const Variant<E> (&variants)[N]) {
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i)
    names[i] = variants[i].name;
  auto index = read_variant_index(in, names);
  if (!index) return fail(std::move(index.error()));
  out = variants[*index].value;
  return {};
}

// An internally tagged enum: `{"<tag_key>": "<name>", fields...}` (any member order) or the
// positional `["<name>", fields...]`. `expecting` names it in texts: "internally tagged enum X".
// Gives the index into `names` and the body to read the variant's fields from, with an
// ObjectReader named like "struct variant X::Y" (the tag member is left out of the body).
struct Tagged {
  std::size_t index;
  Input body;
};
[[nodiscard]] Result<Tagged, Error> read_tag(Input in, std::string_view tag_key,
                                             std::string_view expecting,
                                             std::span<const std::string_view> names);

// ---- Records ----

// Reads a record from an object, or from the positional array of its fields, which the
// configuration and sidecar readers take too. Register the fields in declaration order, then
// call finish() once:
//   - members are read in text order; the first error wins;
//   - a key met twice: "duplicate field `k`";
//   - unknown keys are skipped, or with deny_unknown_fields() refused with
//     "unknown field `k`, expected one of `a`, `b`";
//   - afterwards the first absent required field in declaration order: "missing field `k`";
//   - an array is read element by element in field order; when it runs out, fields with a
//     default take it and the next required or optional one fails with
//     "invalid length I, expected struct X with N elements" (I is that field's index); extra
//     elements fail with "trailing characters" (text) or "invalid length L, expected fewer
//     elements in array" (values);
//   - any other value: "invalid type: ..., expected struct X".
// Fields are assigned as they are read (defaults and none at registration): on failure the
// output is partly written and must be dropped.
class ObjectReader {
 public:
  // `expecting` names the record in texts: "struct AppConfig", "struct variant X::Y".
  ObjectReader(Input in, std::string_view expecting);

  template <class T>
  ObjectReader& required(std::string_view key, T& out) {
    return add(key, Presence::Required, &out, &read_as<T>, nullptr);
  }
  // With a reader of its own, e.g. json::read_usize or a record's variant.
  template <class T>
  ObjectReader& required(std::string_view key, T& out, Status (*read)(Input, T&)) {
    return add(key, Presence::Required, &out, &read_with<T>, reinterpret_cast<void (*)()>(read));
  }
  // Absent or null: none. A positional array must still hold its element.
  template <class T>
  ObjectReader& optional(std::string_view key, std::optional<T>& out) {
    out.reset();
    return add(key, Presence::Optional, &out, &read_as<std::optional<T>>, nullptr);
  }
  // Absent (or missing from a short array): `value`.
  template <class T, class D>
  ObjectReader& with_default(std::string_view key, T& out, D&& value) {
    out = std::forward<D>(value);
    return add(key, Presence::Defaulted, &out, &read_as<T>, nullptr);
  }
  template <class T, class D>
  ObjectReader& with_default(std::string_view key, T& out, D&& value, Status (*read)(Input, T&)) {
    out = std::forward<D>(value);
    return add(key, Presence::Defaulted, &out, &read_with<T>, reinterpret_cast<void (*)()>(read));
  }
  ObjectReader& deny_unknown_fields() {
    deny_unknown_ = true;
    return *this;
  }

  [[nodiscard]] Status finish();

 private:
  enum class Presence : std::uint8_t { Required, Optional, Defaulted };
  using ErasedRead = Status (*)(Input, void* out, void (*custom)());
  struct Field {
    std::string_view key;
    Presence presence;
    void* out;
    ErasedRead read;
    void (*custom)();
  };

  template <class T>
  static Status read_as(Input in, void* out, void (*)()) {
    return read_json(in, *static_cast<T*>(out));
  }
  template <class T>
  static Status read_with(Input in, void* out, void (*custom)()) {
    return reinterpret_cast<Status (*)(Input, T&)>(custom)(in, *static_cast<T*>(out));
  }

  ObjectReader& add(std::string_view key, Presence presence, void* out, ErasedRead read,
                    void (*custom)());
  Status read_object();
  Status read_array(Elements elements);
  Status read_extra(Elements& elements);
  [[nodiscard]] std::vector<std::string_view> field_names() const;

  Input in_;
  std::string_view expecting_;
  std::vector<Field> fields_;
  bool deny_unknown_ = false;
};

// ---- Entry points ----

// Of a syntax error found by parse_prefix and the error of reading its value, the one that a
// streaming reader meets first (the reading error when they share a place); none when neither.
[[nodiscard]] std::optional<Error> first_error(const Prefix& prefix, Status status);

// One reading of a text (see read_text).
class TextReading {
 public:
  TextReading(std::string_view text, Values values);
  TextReading(const TextReading&) = delete;
  TextReading& operator=(const TextReading&) = delete;
  ~TextReading();

  // The whole text's value.
  [[nodiscard]] Input input();
  // The reading's result: of the reading error and the text's first syntax error, the one a
  // streaming reader meets first (as first_error decides it); none when neither.
  [[nodiscard]] std::optional<Error> first_error(Status status);

 private:
  std::unique_ptr<detail::TextStream> stream_;
  Values values_;
};

// Reads a T from `text` as a streaming reader would: the first error in reading order stops it,
// whether a syntax error or a reading error (a wrong type in the first element comes before an
// unclosed list, a missing field before trailing characters). Errors are located. Read straight
// from the text: members and elements no reader asks for are checked but never built, and a
// string is decoded once, into the field that takes it.
template <class T>
[[nodiscard]] Result<T, Error> read_text(std::string_view text, Values values = Values::Shown) {
  TextReading reading(text, values);
  T out{};
  auto status = read_json(reading.input(), out);
  if (auto error = reading.first_error(std::move(status))) return fail(std::move(*error));
  return out;
}

// Reads a T from a value; errors are not located.
template <class T>
[[nodiscard]] Result<T, Error> read_value(const Value& value) {
  T out{};
  auto status = read_json(Input::from_value(value), out);
  if (!status) return fail(std::move(status.error()));
  return out;
}

}  // namespace kestrival::json
