// The JSON value: one tree type for parsed text and for values built in code.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrival::json {

inline constexpr std::size_t no_offset = std::numeric_limits<std::size_t>::max();

// Byte offsets [begin, end) of a value or key in the text it was parsed from. A string's span
// includes its quotes. Values built in code have no span.
struct Span {
  std::size_t begin = no_offset;
  std::size_t end = no_offset;

  [[nodiscard]] bool known() const { return begin != no_offset; }
  bool operator==(const Span&) const = default;
};

// A place in a text: line 1-based; column in bytes, 1-based for a byte on the line, 0 for
// "nothing consumed yet on this line" (an error before a line's first byte, e.g. "EOF while
// parsing a value at line 2 column 0").
struct Location {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Location&) const = default;
};

// Line and column of the byte at `offset` (an offset past the end gives the column after the
// last byte). Linear in `offset`: meant for error texts and diagnostics.
[[nodiscard]] Location location_at(std::string_view source, std::size_t offset);

// The kinds in the order of Value's alternatives. Int holds negative integers only; every
// non-negative integer is a UInt, so 5 built from an int and 5 parsed from text are equal.
enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  // Members in text order; a key may repeat (readers detect it, canonical() resolves it).
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t);
  Value(bool b);
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i);
  Value(double f);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  [[nodiscard]] static Value array();
  [[nodiscard]] static Value object();

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
  [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
  // Int or UInt (an integer written without fraction or exponent).
  [[nodiscard]] bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  // Int, UInt or Float.
  [[nodiscard]] bool is_number() const { return is_integer() || kind() == Kind::Float; }
  [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
  [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

  // Scalars; none when the kind differs. get_i64/get_u64 take any integer that fits;
  // get_f64 takes every number (integers converted).
  [[nodiscard]] std::optional<bool> get_bool() const;
  [[nodiscard]] std::optional<std::int64_t> get_i64() const;
  [[nodiscard]] std::optional<std::uint64_t> get_u64() const;
  [[nodiscard]] std::optional<double> get_f64() const;
  // Null when the kind differs.
  [[nodiscard]] const std::string* get_string() const;
  [[nodiscard]] const Array* get_array() const;
  [[nodiscard]] Array* get_array();
  [[nodiscard]] const Object* get_object() const;
  [[nodiscard]] Object* get_object();

  // The value of the LAST member named `key`, as a map-backed value would see it; null when
  // this is no object or has no such member.
  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] Value* find(std::string_view key);

  // Array: appends. Precondition: is_array().
  void push_back(Value v);
  // Object: appends a member, even when the key exists. Precondition: is_object().
  void add(std::string key, Value v);
  // Object: map insert. Replaces the first member named `key` in place and drops any later
  // duplicates, or appends. Precondition: is_object().
  void set(std::string_view key, Value v);

  // Sorted keys (by bytes), last duplicate wins, recursively: the value a map-backed JSON
  // library would hold after parsing the same text. Spans are kept.
  [[nodiscard]] Value canonical() const;

  // Where the value was parsed from; unknown for values built in code.
  [[nodiscard]] Span span() const { return span_; }
  void set_span(Span span) { span_ = span; }

  // Same kind and contents; spans are ignored; members compare in order (compare canonical()
  // forms for map semantics). 1 and 1.0 differ, as their written texts do.
  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      data_;
  Span span_;
};

struct Member {
  std::string key;
  Value value;
  Span key_span;  // of the key's string, quotes included

  bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

// Defined here, where Member is complete: the alternatives' special members need it.
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value::Value(I i) {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      data_ = static_cast<std::int64_t>(i);
      return;
    }
  }
  data_ = static_cast<std::uint64_t>(i);
}
inline Value::Value(double f) : data_(f) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value Value::array() {
  return Value(Array{});
}
inline Value Value::object() {
  return Value(Object{});
}
inline const std::string* Value::get_string() const {
  return std::get_if<std::string>(&data_);
}
inline const Value::Array* Value::get_array() const {
  return std::get_if<Array>(&data_);
}
inline Value::Array* Value::get_array() {
  return std::get_if<Array>(&data_);
}
inline const Value::Object* Value::get_object() const {
  return std::get_if<Object>(&data_);
}
inline Value::Object* Value::get_object() {
  return std::get_if<Object>(&data_);
}
inline bool Value::operator==(const Value& other) const {
  return data_ == other.data_;
}

}  // namespace kestrival::json
