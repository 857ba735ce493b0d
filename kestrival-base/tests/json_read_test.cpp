/*
 * Checks how JSON becomes C++ records, and above all what is said when it does not. A table row
 * names a target type and a text; `read_error` reads it straight from the text with `read_text`,
 * or parses it first and uses `read_value`, and flattens the outcome to one string for comparison.
 * Only the text route yields positions, so rows for values expect the bare message. The later
 * tests cover successful reads, options, masked messages, values built in code and a field with a
 * reader of its own. The record types other than `Pair` come from json_test_records.hpp.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json_test_records.hpp"
#include "kestrival/base/json.hpp"

namespace kestrival::json {
namespace {

using namespace test_records;

// Stands for a template argument, since a table row cannot hold a type. A new entry needs a case
// in both switches of `read_error`.
enum class Target { Record, Step, Strict };

// Turns success into a marker that no row expects, so a text that should be refused but is read
// shows up as an ordinary string mismatch instead of a call to `error()` on a value.
template <class T>
std::string error_of(Result<T, Error> r) {
  return r ? "(read)" : r.error().display();
}

// Reads `text` as the chosen record and returns the error's display text. `values` takes effect
// only on the text route; with `from_value` set it is ignored.
std::string read_error(Target target, std::string_view text, bool from_value,
                       Values values = Values::Shown) {
  if (from_value) {
    const auto v = parse(text);
    // The prefix keeps a failure of the parse apart from a failure of the reading, so a value row
    // cannot pass because its text was malformed.
    if (!v) return "(syntax) " + v.error().display();
    switch (target) {
      case Target::Record:
        return error_of(read_value<Record>(*v));
      case Target::Step:
        return error_of(read_value<Step>(*v));
      case Target::Strict:
        return error_of(read_value<Strict>(*v));
    }
  }
  // On this route syntax and reading errors come out of a single pass, so whichever is met first
  // is the one returned.
  switch (target) {
    case Target::Record:
      return error_of(read_text<Record>(text, values));
    case Target::Step:
      return error_of(read_text<Step>(text, values));
    case Target::Strict:
      return error_of(read_text<Strict>(text, values));
  }
  // Reached only by a `Target` outside the enumerators. The empty string matches no row.
  return {};
}

// One refused reading and the exact text it must produce. The flag comes last and has a default,
// so rows read from text can leave it out.
struct ReadCase {
  const char* name;
  Target target;
  std::string text;
  // Holds the position as part of the text where there is one. Rows read from a value, and errors
  // in a tagged body at the top level, end without it.
  const char* error;
  bool from_value = false;  // a value built in code or parsed apart: no position
};

// Positions are those of a reader going through the text once: after a scalar it refused, at
// an array or object it refused (before its bracket), after the closing brace for a missing
// field, after the key for a duplicate or unknown one.
const ReadCase read_cases[] = {
    {"repeated known key", Target::Record, R"({"name":"a","name":"b"})",
     "duplicate field `name` at line 1 column 18"},
    {"first missing key in declaration order", Target::Record, R"({"flag":true})",
     "missing field `name` at line 1 column 13"},
    {"missing key at the closing brace", Target::Record, "{\n  \"name\": \"a\"\n}",
     "missing field `flag` at line 3 column 1"},
    {"missing key of a nested record", Target::Record,
     R"({"name":"a","flag":true,"inner":{"provider":"local","threads":4}})",
     "missing field `name` at line 1 column 64"},
    {"u32 out of range", Target::Record, R"({"version":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
    {"negative u32", Target::Record, R"({"version":-1})",
     "invalid value: integer `-1`, expected u32 at line 1 column 13"},
    {"float for an integer", Target::Record, R"({"version":1.0})",
     "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
    {"u8 out of range", Target::Record, R"({"small":300})",
     "invalid value: integer `300`, expected u8 at line 1 column 12"},
    {"negative usize", Target::Record, R"({"inner":{"threads":-1}})",
     "invalid value: integer `-1`, expected usize at line 1 column 22"},
    {"wrong type on line 3", Target::Record, "{\n  \"name\": \"a\",\n  \"version\": true\n}",
     "invalid type: boolean `true`, expected u32 at line 3 column 17"},
    {"string for a boolean", Target::Record, R"({"flag":"yes"})",
     "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
    {"map for a string", Target::Record, R"({"name":{}})",
     "invalid type: map, expected a string at line 1 column 8"},
    {"null for a string", Target::Record, R"({"name":null})",
     "invalid type: null, expected a string at line 1 column 12"},
    {"integer for a string", Target::Record, R"({"name":5,"flag":1})",
     "invalid type: integer `5`, expected a string at line 1 column 9"},
    {"string quoted with escapes", Target::Record, R"({"flag":"a\"\n"})",
     "invalid type: string \"a\\\"\\n\", expected a boolean at line 1 column 15"},
    {"enum in the wrong case", Target::Record, R"({"theme":"Dark"})",
     "unknown variant `Dark`, expected one of `system`, `dark`, `light` at line 1 column 15"},
    {"enum of two names", Target::Record, R"({"inner":{"provider":"Local"}})",
     "unknown variant `Local`, expected `local` or `cloud` at line 1 column 28"},
    {"enum of one name", Target::Strict, R"({"mode":"x"})",
     "unknown variant `x`, expected `only` at line 1 column 11"},
    {"enum object with unknown key", Target::Record, R"({"theme":{"Dark":null}})",
     "unknown variant `Dark`, expected one of `system`, `dark`, `light` at line 1 column 16"},
    {"enum object with a value", Target::Record, R"({"theme":{"dark":1}})",
     "invalid type: integer `1`, expected unit at line 1 column 18"},
    {"enum object with two keys", Target::Record, R"({"theme":{"dark":null,"light":null}})",
     "expected value at line 1 column 21"},
    {"enum null", Target::Record, R"({"theme":null})",
     "invalid type: null, expected string or map at line 1 column 13"},
    {"enum number", Target::Record, R"({"theme":5})",
     "invalid type: integer `5`, expected string or map at line 1 column 10"},
    {"enum list", Target::Record, R"({"theme":["dark"]})",
     "invalid type: sequence, expected string or map at line 1 column 9"},
    {"record as a short array", Target::Record, R"({"inner":["local",4]})",
     "invalid length 2, expected struct Inner with 4 elements at line 1 column 20"},
    // The fields are read in order; the element after the last one stands where the closing
    // bracket should.
    {"record as a long array", Target::Record, R"({"inner":["local",4,"x",null,5]})",
     "trailing characters at line 1 column 30"},
    {"default fields in a short array", Target::Record, R"(["a",1])",
     "invalid length 3, expected struct Record with 9 elements at line 1 column 7"},
    {"record as a number", Target::Record, "5",
     "invalid type: integer `5`, expected struct Record at line 1 column 1"},
    {"record as a string", Target::Record, R"("x")",
     "invalid type: string \"x\", expected struct Record at line 1 column 3"},
    {"unknown field where denied", Target::Strict, R"({"count":1,"extra":2})",
     "unknown field `extra`, expected `mode` or `count` at line 1 column 18"},
    {"list as a map", Target::Record, R"({"steps":{}})",
     "invalid type: map, expected a sequence at line 1 column 9"},
    {"tagged step as a number", Target::Record, R"({"steps":[5]})",
     "invalid type: integer `5`, expected internally tagged enum Step at line 1 column 11"},
    {"unknown tag", Target::Record, R"({"steps":[{"type":"Delay"}]})",
     "unknown variant `Delay`, expected `key_combo` or `delay` at line 1 column 25"},
    {"missing tag", Target::Record, R"({"steps":[{"ms":1}]})",
     "missing field `type` at line 1 column 18"},
    {"repeated tag", Target::Record, R"({"steps":[{"type":"delay","type":"delay"}]})",
     "duplicate field `type` at line 1 column 32"},
    // Errors in a tagged body are found after it was built as a tree: the list locates them
    // where it stands after the element (past `]`, or past the comma and space before the next
    // one).
    {"bad field in the last step", Target::Record, R"({"steps":[{"type":"delay","ms":-1}]})",
     "invalid value: integer `-1`, expected u64 at line 1 column 35"},
    {"missing field in a step before another", Target::Record,
     R"({"steps":[{"type":"delay"}, {"type":"delay","ms":1}]})",
     "missing field `ms` at line 1 column 28"},
    {"modifier in the wrong case", Target::Record,
     R"({"steps":[{"type":"key_combo","modifiers":["Cmd"],"key":"c"}]})",
     "unknown variant `Cmd`, expected one of `cmd`, `ctrl`, `alt`, `shift` at line 1 column 61"},
    {"positional step too long", Target::Record, R"({"steps":[["delay",1,2]]})",
     "invalid length 2, expected 1 element in sequence at line 1 column 24"},
    {"positional step too short", Target::Record, R"({"steps":[["key_combo"]]})",
     "invalid length 1, expected struct variant Step::KeyCombo with 2 elements at line 1 "
     "column 24"},
    {"tagged body error at the top", Target::Step, R"({"type":"delay"})", "missing field `ms`"},
    {"fractional delay", Target::Step, R"({"type":"delay","ms":2.5})",
     "invalid type: floating point `2.5`, expected u64"},
    {"trailing comma", Target::Record, R"({"name":"a",})", "trailing comma at line 1 column 13"},
    {"missing colon", Target::Record, R"({"name" "a"})", "expected `:` at line 1 column 9"},
    {"unclosed object", Target::Record, R"({"name":"a")",
     "EOF while parsing an object at line 1 column 11"},
    {"trailing characters", Target::Record,
     R"({"name":"a","flag":true,"inner":{"provider":"local","threads":1,"name":"n"}} x)",
     "trailing characters at line 1 column 78"},
    {"EOF on an empty last line", Target::Record, "{\n  \"name\": \"a\",\n",
     "EOF while parsing a value at line 3 column 0"},
    // The first error in reading order stops the reading, whether a reading or a syntax error.
    {"missing field before trailing characters", Target::Record, R"({"name":"a"} x)",
     "missing field `flag` at line 1 column 12"},
    {"first element before the end of input", Target::Record, R"([1, 2)",
     "invalid type: integer `1`, expected a string at line 1 column 2"},
    {"refused list before its unclosed end", Target::Record, R"({"name": [1, 2)",
     "invalid type: sequence, expected a string at line 1 column 9"},
    {"repeated key before a missing colon", Target::Record, R"({"name":"a","name" "b"})",
     "duplicate field `name` at line 1 column 18"},
    {"wrong value before a bad one", Target::Record, R"({"flag":1,"name":tru})",
     "invalid type: integer `1`, expected a boolean at line 1 column 9"},
    {"bad value before a missing field", Target::Record, R"({"name":"a","flag":tru})",
     "expected ident at line 1 column 23"},
    {"tagged step read whole before the end", Target::Record,
     R"({"steps":[{"type":"delay"}, {"type")", "missing field `ms` at line 1 column 28"},
    {"tagged step cut short", Target::Record, R"({"steps":[{"type":"delay")",
     "EOF while parsing an object at line 1 column 25"},
    {"enum object with more before the end", Target::Record, R"({"theme":{"dark":null x)",
     "expected value at line 1 column 22"},
    {"tagged body at the top before trailing characters", Target::Step, R"({"type":"delay"} x)",
     "missing field `ms`"},
    // The same failures in values (a merged patch): a few are worded differently.
    {"value: u32 out of range", Target::Record, R"({"version":4294967296})",
     "invalid value: integer `4294967296`, expected u32", true},
    {"value: missing key", Target::Record, R"({"flag":true})", "missing field `name`", true},
    {"value: enum null", Target::Record, R"({"theme":null})",
     "invalid type: null, expected string or map", true},
    {"value: enum empty object", Target::Record, R"({"theme":{}})",
     "invalid value: map, expected map with a single key", true},
    {"value: record as a long array", Target::Record, R"({"inner":["local",4,"x",null,5]})",
     "invalid length 5, expected fewer elements in array", true},
    {"value: positional step too long", Target::Record, R"({"steps":[["delay",1,2]]})",
     "invalid length 2, expected 1 element in sequence", true},
    {"value: repeated key", Target::Record, R"({"name":"a","name":"b"})", "duplicate field `name`",
     true},
};

// Two rows traced: in `{"name":"a","name":"b"}` the second key fills columns 13 to 18, so the
// duplicate is reported at 18, before its value is looked at. In the row with two delay steps the
// first step closes at column 26, the comma is at 27 and the space at 28, which is where its
// missing `ms` is placed.
TEST(JsonRead, ErrorTextsAndPositions) {
  for (const auto& c : read_cases) {
    SCOPED_TRACE(c.name);
    // Not fatal, so one changed message does not hide the rows after it.
    EXPECT_EQ(read_error(c.target, c.text, c.from_value), c.error);
  }
}

// Mixes the accepted spellings in one text: an enum as an object with a null, an integer for a
// float, a record as an array, and steps with the tag first, in second place or as the first array
// element. It also carries unknown keys at two levels and leaves out `version` and `small`, so
// that their defaults show.
const char* const full_record = R"({
  "name": "甲",
  "flag": false,
  "theme": {"dark": null},
  "ratio": 2,
  "inner": ["cloud", 8, "n", null],
  "steps": [
    {"key": "4", "type": "key_combo", "modifiers": ["cmd", "shift"]},
    ["delay", 50],
    {"type": "key_combo", "key": "v", "extra": [1, {"x": null}]}
  ],
  "unknown": {"from": "a newer version"},
  "address": "AA:BB"
})";

// Compares the fields after the reading from text, then checks that the same content can also be
// read from a parsed value and from its canonical form.
TEST(JsonRead, ReadsEveryFormOfARecord) {
  const auto r = read_text<Record>(full_record);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->name, "甲");
  // Not in the text, so this is the default, as is the 7 of `small` below.
  EXPECT_EQ(r->version, 0u);
  EXPECT_EQ(r->small, 7u);
  EXPECT_FALSE(r->flag);
  // Given as `{"dark": null}`, which means the same as the plain string.
  EXPECT_EQ(r->theme, Theme::Dark);
  EXPECT_EQ(r->ratio, 2.0f);
  EXPECT_EQ(r->inner.provider, Provider::Cloud);
  EXPECT_EQ(r->inner.threads, 8u);
  // The fourth array element is null, and a null option reads as empty.
  EXPECT_EQ(r->inner.worker, std::nullopt);
  // Fatal because the lines below index the list.
  ASSERT_EQ(r->steps.size(), 3u);
  // `std::get` throws if the step was read as the other alternative, so the variant's choice is
  // checked along with its content. The tag stands after `key` in this step, so the reader cannot
  // rely on it coming first.
  const auto& combo = std::get<KeyCombo>(r->steps[0]);
  EXPECT_EQ(combo.modifiers, (std::vector<Modifier>{Modifier::Cmd, Modifier::Shift}));
  EXPECT_EQ(combo.key, "4");
  EXPECT_EQ(std::get<Delay>(r->steps[1]).ms, 50u);
  // This step has no `modifiers`, which leaves the list empty, and its unknown `extra` member does
  // not stop the reading.
  EXPECT_TRUE(std::get<KeyCombo>(r->steps[2]).modifiers.empty());
  EXPECT_EQ(r->address, "AA:BB");

  // The same from a value, and from its canonical (map-backed) form.
  const auto v = parse(full_record);
  ASSERT_TRUE(v.has_value());
  // Only success is asked for here; the fields were compared above for the text route.
  EXPECT_TRUE(read_value<Record>(*v).has_value());
  EXPECT_TRUE(read_value<Record>(v->canonical()).has_value());
}

// As an object, `Inner` may drop `worker` or set it to null with the same result. As an array it
// may not: `["local",1,"n"]` has three elements, and the shortage is noticed at the closing
// bracket in column 15.
TEST(JsonRead, AbsentAndNullOptionsAreNone) {
  // The two texts differ only in the `worker` member.
  for (const char* text : {R"({"provider":"local","threads":1,"name":"n"})",
                           R"({"provider":"local","threads":1,"name":"n","worker":null})"}) {
    SCOPED_TRACE(text);
    const auto inner = read_text<Inner>(text);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->worker, std::nullopt);
  }
  // A positional record needs every element that has no default, options included.
  EXPECT_EQ(read_text<Inner>(R"(["local",1,"n"])").error().display(),
            "invalid length 3, expected struct Inner with 4 elements at line 1 column 15");
}

// Texts bound for a log show no string or number of the input, but keep their shape and place.
TEST(JsonRead, MaskedValuesKeepTheShapeAndPlaceOfTheText) {
  // Like `ReadCase` but without the choice of route, since masking is applied when reading from
  // text.
  struct Case {
    const char* name;
    Target target;
    std::string text;
    // Shows three stars where the unmasked message would quote the input, whatever the length of
    // the string or number.
    const char* error;
  };
  // Positions still follow the real text: in `{"flag":"sk-1"}` the string fills columns 9 to 14,
  // so the error is at 14. The names listed after "expected" come from the record types, not from
  // the input, and stay readable. An unknown key or variant is input and is masked, while
  // booleans, null and the kind of value are still shown.
  const Case cases[] = {
      {"string for a boolean", Target::Record, R"({"flag":"sk-1"})",
       "invalid type: string \"***\", expected a boolean at line 1 column 14"},
      {"integer for a string", Target::Record, R"({"name":98765})",
       "invalid type: integer `***`, expected a string at line 1 column 13"},
      {"fraction for an integer", Target::Record, R"({"version":1.5})",
       "invalid type: floating point `***`, expected u32 at line 1 column 14"},
      {"out of range", Target::Record, R"({"version":-1})",
       "invalid value: integer `***`, expected u32 at line 1 column 13"},
      {"unknown variant", Target::Record, R"({"theme":"inv"})",
       "unknown variant `***`, expected one of `system`, `dark`, `light` at line 1 column 14"},
      {"unknown variant as a key", Target::Record, R"({"theme":{"sk-1":null}})",
       "unknown variant `***`, expected one of `system`, `dark`, `light` at line 1 column 16"},
      {"unknown tag", Target::Record, R"({"steps":[{"type":"sk-1"}]})",
       "unknown variant `***`, expected `key_combo` or `delay` at line 1 column 24"},
      {"unknown key where denied", Target::Strict, R"({"sk-1":1})",
       "unknown field `***`, expected `mode` or `count` at line 1 column 7"},
      {"booleans and null stay", Target::Record, R"({"name":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {"syntax errors quote nothing", Target::Record, R"({"name":"sk-1" x})",
       "expected `,` or `}` at line 1 column 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The `false` matters: the route through a parsed value would drop `Values::Masked` and quote
    // the input.
    EXPECT_EQ(read_error(c.target, c.text, false, Values::Masked), c.error);
  }
}

// A value put together in code has no text behind it, so there is no place to report.
TEST(JsonRead, BuiltValuesHaveNoPositions) {
  Value v = Value::object();
  // The other required fields are missing as well, yet the wrong type is what gets reported,
  // because the members present are read before absent ones are looked for.
  v.add("name", 5);
  // Compares the whole `Error` rather than its display text, so the missing position is checked
  // directly.
  EXPECT_EQ(read_value<Record>(v).error(),
            (Error{"invalid type: integer `5`, expected a string", std::nullopt}));
}

}  // namespace
}  // namespace kestrival::json

namespace kestrival::json {
namespace {

// A record with a single field whose reader is named by hand instead of being chosen by the
// field's type.
struct Pair {
  std::uint64_t even = 0;
};

// The overload that makes `read_text<Pair>` possible. The chain declares the fields in order, and
// `finish` ends it and hands back the first failure, or success. The name given to `ObjectReader`
// is the one used in messages such as "expected struct Record".
Status read_json(Input in, Pair& out) {
  // `read_even` takes the place of the usual u64 reader and can refuse a number that is valid JSON
  // and in range.
  return ObjectReader(in, "struct Pair").required("even", out.even, read_even).finish();
}

// A custom reader's error gets its position in the same way as a built-in one, without the reader
// having to work it out.
TEST(JsonRead, CustomFieldReadersKeepTheirPosition) {
  EXPECT_EQ(read_text<Pair>(R"({"even":4})")->even, 4u);
  EXPECT_EQ(read_text<Pair>("{\n\"even\": 3 }").error().display(), "odd number at line 2 column 9");
  // A string fails on its type before the test for odd numbers matters, with the usual u64
  // wording. The position is the closing quote, column 11.
  EXPECT_EQ(read_text<Pair>(R"({"even":"3"})").error().display(),
            "invalid type: string \"3\", expected u64 at line 1 column 11");
}

}  // namespace
}  // namespace kestrival::json
