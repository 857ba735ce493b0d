// Writers: values and records to JSON text, compact or pretty.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/json/value.hpp"

namespace kestrival::json {

enum class Layout : std::uint8_t {
  Compact,  // no white space at all: one-line texts such as the snapshot's `config`
  Pretty,   // 2-space indent, ": ", empty [] and {} on one line: the configuration file and
            // the transcript sidecars
};

struct WriteOptions {
  Layout layout = Layout::Compact;
  bool sort_keys = false;  // members ordered by key bytes (stable: duplicates keep their order)
};

// Appends `s` as a JSON string: UTF-8 as is; escaped are only `"`, `\` and U+0000..U+001F
// (as \b \t \n \f \r, others as \u00xx with lower-case hex).
void write_string(std::string& out, std::string_view s);

// Numbers with the shortest digits that read back to the same value,
// ".0" on whole numbers, exponent form below 1e-5 or from 1e16 on for f64 (below 1e-6 or from
// 1e13 on for f32): 0.1, 1.0, -0.0, 1e-7, 1e16, 1.5e300, 123456789012345.0. An f32 is printed
// with the shortest digits of the f32 (0.1f gives 0.1). Non-finite values are written as null.
void write_f64(std::string& out, double f);
void write_f32(std::string& out, float f);
[[nodiscard]] std::string format_f64(double f);
[[nodiscard]] std::string format_f32(float f);

void write(std::string& out, const Value& value, WriteOptions options = {});
[[nodiscard]] std::string to_string(const Value& value, WriteOptions options = {});

// Streams a record's JSON into a string without building a tree. Calls must nest properly
// (begin/end pairs; inside an object, key() before each value); the writer inserts commas and,
// in the pretty layout, line breaks and indentation.
//
// Record types provide an overload found by argument-dependent lookup:
//   void write_json(json::Writer& w, const T& value);
// and then work with field(), to_text(), to_value() and lists of them.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view key);

  Writer& null();
  Writer& boolean(bool b);
  Writer& integer(std::int64_t i);
  Writer& unsigned_integer(std::uint64_t u);
  Writer& f64(double f);
  Writer& f32(float f);
  Writer& string(std::string_view s);
  Writer& value(const Value& v);

  // key(k) and then the value through write_json.
  template <class T>
  Writer& field(std::string_view k, const T& v) {
    key(k);
    write_json(*this, v);
    return *this;
  }

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  Layout layout_;
  std::vector<bool> has_items_;  // per open container
  bool after_key_ = false;
};

// write_json overloads for the plain types; records add theirs in their own namespace.
// Floats: write_json(w, double) prints an f64, write_json(w, float) an f32.
inline void write_json(Writer& w, bool b) {
  w.boolean(b);
}
template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, char>) void write_json(Writer& w, I i) {
  if constexpr (std::is_signed_v<I>) {
    w.integer(i);
  } else {
    w.unsigned_integer(i);
  }
}
inline void write_json(Writer& w, double f) {
  w.f64(f);
}
inline void write_json(Writer& w, float f) {
  w.f32(f);
}
inline void write_json(Writer& w, std::string_view s) {
  w.string(s);
}
inline void write_json(Writer& w, const std::string& s) {
  w.string(s);
}
inline void write_json(Writer& w, const char* s) {
  w.string(s);
}
inline void write_json(Writer& w, const Value& v) {
  w.value(v);
}
// None is written as null.
template <class T>
void write_json(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null();
  }
}
template <class T>
void write_json(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items)
    write_json(w, item);
  w.end_array();
}

// The record's text in the given layout.
template <class T>
[[nodiscard]] std::string to_text(const T& record, Layout layout = Layout::Compact) {
  std::string out;
  Writer w(out, layout);
  write_json(w, record);
  return out;
}

// The record as a tree (written compactly and parsed back; spans refer to that compact text).
[[nodiscard]] Value value_from_written(std::string_view compact_text);
template <class T>
[[nodiscard]] Value to_value(const T& record) {
  return value_from_written(to_text(record));
}

}  // namespace kestrival::json
