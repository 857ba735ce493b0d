/*
 * Runs small JSON texts through `parse` and `parse_prefix` and compares what comes back with
 * literals: the tree, the spans of its values and keys, or the displayed error. The table tests
 * put the row's name or text in a SCOPED_TRACE, so a failure tells which row broke. Errors are
 * mostly compared as whole display texts, so a change of wording, or of the byte where the parser
 * stops, breaks rows here. The number tests write the parsed value back with `to_string`, which
 * checks reading and writing together.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrival/base/json.hpp"
#include "kestrival/testkit/fuzz_seeds.hpp"

namespace kestrival::json {
namespace {

// Texts and columns of syntax errors, as the readers' error texts show them.
struct SyntaxCase {
  const char* name;
  // Built from a plain literal, so a NUL byte inside a row would cut the text short at that point.
  std::string text;
  // The whole display text, position included, not just the message.
  const char* error;
};

const SyntaxCase syntax_cases[] = {
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"only spaces", "   ", "EOF while parsing a value at line 1 column 3"},
    {"only a newline", "\n", "EOF while parsing a value at line 2 column 0"},
    {"open object", "{", "EOF while parsing an object at line 1 column 1"},
    {"object after key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"object after colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"object after comma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
    {"open list", "[", "EOF while parsing a list at line 1 column 1"},
    {"list after value", "[1", "EOF while parsing a list at line 1 column 2"},
    {"list after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
    {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
    {"string ends in backslash", "\"a\\", "EOF while parsing a string at line 1 column 3"},
    {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"trailing comma in list", "[1, ]", "trailing comma at line 1 column 5"},
    {"missing comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"missing comma in list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"number key", "{1:2}", "key must be a string at line 1 column 2"},
    {"leading comma in list", "[,1]", "expected value at line 1 column 2"},
    {"bare word", "hello", "expected value at line 1 column 1"},
    {"broken null", "nul", "EOF while parsing a value at line 1 column 3"},
    {"misspelt true", "trve", "expected ident at line 1 column 3"},
    {"trailing characters", "{\"a\":1} x", "trailing characters at line 1 column 9"},
    {"two values", "1\n2", "trailing characters at line 2 column 1"},
    {"leading zero", "01", "invalid number at line 1 column 2"},
    {"minus alone", "-", "EOF while parsing a value at line 1 column 1"},
    {"minus letter", "-a", "invalid number at line 1 column 2"},
    {"point without digits", "1.", "EOF while parsing a value at line 1 column 2"},
    {"point then letter", "[1.x]", "invalid number at line 1 column 4"},
    {"exponent without digits", "1e", "EOF while parsing a value at line 1 column 2"},
    {"exponent then letter", "1e+x", "invalid number at line 1 column 4"},
    {"float beyond f64", "[1e400]", "number out of range at line 1 column 6"},
    {"exponent beyond i32", "1e9999999999", "number out of range at line 1 column 12"},
    {"unknown escape", "\"\\x\"", "invalid escape at line 1 column 3"},
    {"bad hex escape", "\"\\u12G4\"", "invalid escape at line 1 column 7"},
    {"short hex escape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
    {"lone trailing surrogate", "\"\\udc00\"",
     "lone leading surrogate in hex escape at line 1 column 7"},
    {"lead surrogate alone", "\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
    {"lead surrogate then other escape", "\"\\ud800\\n\"",
     "unexpected end of hex escape at line 1 column 9"},
    {"lead surrogate then non-surrogate", "\"\\ud800\\u0041\"",
     "lone leading surrogate in hex escape at line 1 column 13"},
    {"control character", "\"a\tb\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"invalid UTF-8 in string", "\"a\xff\"", "invalid unicode code point at line 1 column 4"},
    {"invalid UTF-8 outside", "\xff", "expected value at line 1 column 1"},
    {"error on third line", "{\n  \"a\": [1,\n    }\n}", "expected value at line 3 column 5"},
};

TEST(JsonParse, SyntaxErrors) {
  for (const auto& c : syntax_cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse(c.text);
    // Must be fatal: the next line calls `error()`, which needs a failed result. It also ends the
    // loop, so later rows do not run after an unexpected success.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().display(), c.error);
  }
}

// Gives `depth` lists inside one another, so 3 yields `[[[]]]`. The depth must not be negative, as
// it is converted to an unsigned count.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// With the limit at 128, 127 nested lists parse and the 128th bracket is refused as soon as it is
// met. The literal column below therefore ties this test to the value of `max_depth`.
TEST(JsonParse, DepthLimitRefusesTheOpeningBracketAtTheLimit) {
  EXPECT_TRUE(parse(nested(max_depth - 1)).has_value());
  const auto too_deep = parse(nested(max_depth));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().display(), "recursion limit exceeded at line 1 column 128");
  // The 200 braces exceed the limit too, but an object needs a key before it can nest, so the key
  // error comes first.
  const auto objects = parse(std::string(200, '{'));
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error().message, "key must be a string");  // the second `{` is a key
}

// The kind depends on the text and the range: whole numbers from 0 to the u64 maximum are UInt,
// negative ones down to the i64 minimum are Int, and the rest, or those with a point or exponent,
// are Float.
TEST(JsonParse, IntegersStayExactAndLargeOnesBecomeFloats) {
  struct Case {
    const char* text;
    Kind kind;
    const char* written;
  };
  // The long integers sit on both sides of the i64 minimum and the u64 maximum, where one step
  // further loses exactness. `-0` is a Float because an integer cannot hold its sign. A number too
  // small for a double becomes a zero, not an error, and keeps its sign.
  const Case cases[] = {
      {"0", Kind::UInt, "0"},
      {"-0", Kind::Float, "-0.0"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9.223372036854776e18"},
      {"18446744073709551615", Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},
      {"1.0", Kind::Float, "1.0"},
      {"1E2", Kind::Float, "100.0"},
      {"-1.5e-3", Kind::Float, "-0.0015"},
      {"1e-400", Kind::Float, "0.0"},
      {"-1e-9999999999", Kind::Float, "-0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse(c.text);
    // The streamed text is evaluated only when the check fails, so `error()` is not called on a
    // value.
    ASSERT_TRUE(v.has_value()) << v.error().display();
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_EQ(to_string(*v), c.written);
  }
  EXPECT_EQ(parse("18446744073709551615")->get_u64(), UINT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->get_i64(), INT64_MIN);
  // A UInt can be asked for as i64 when it fits.
  EXPECT_EQ(parse("5")->get_i64(), 5);
  EXPECT_EQ(Value(5), *parse("5"));
  // A float and an integer of the same number are not equal.
  EXPECT_NE(Value(1.0), *parse("1"));
}

// An exponent beyond i32 makes a number out of range unless every digit of its significand,
// the fraction's included, is zero, or the exponent is negative: then the value is a zero.
TEST(JsonParse, ExponentsBeyondI32AreOutOfRangeUnlessTheValueIsZero) {
  struct Case {
    const char* text;
    const char* result;  // the value written back, or the error
  };
  // 2147483648 is one past the i32 maximum. `0.5e2147483647` still has an exponent that fits, but
  // its value is too large for a double, so it ends in the same error at its last digit.
  const Case cases[] = {
      {"0.5e3000000000", "number out of range at line 1 column 14"},
      {"-0.25e2147483648", "number out of range at line 1 column 16"},
      {"0.0001e+2147483648", "number out of range at line 1 column 18"},
      {"[0.5E9999999999]", "number out of range at line 1 column 15"},
      {"0.5e2147483647", "number out of range at line 1 column 14"},
      {"0e999999999999", "0.0"},
      {"-0e999999999999", "-0.0"},
      {"0.000e99999999999", "0.0"},
      {"0.5e-3000000000", "0.0"},
      {"-0.25e-2147483648", "-0.0"},
      {"5e-99999999999", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse(c.text);
    EXPECT_EQ(v ? to_string(*v) : v.error().display(), c.result);
  }
}

TEST(JsonParse, SpansOfValuesAndKeys) {
  // Spans are byte offsets with the end excluded. Here `"a"` covers 1 to 4, the list 6 to 14 and
  // `"x"` 10 to 13. The newline is at 15, so the second line starts at 16.
  const std::string text = "{\"a\": [1, \"x\"],\n \"b\": {\"c\": null}}";
  const auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->span(), (Span{0, text.size()}));
  const auto& members = *v->get_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(text.substr(members[0].key_span.begin, 3), "\"a\"");
  EXPECT_EQ(members[0].key_span, (Span{1, 4}));
  const auto& list = *members[0].value.get_array();
  EXPECT_EQ(members[0].value.span(), (Span{6, 14}));
  EXPECT_EQ(list[1].span(), (Span{10, 13}));
  EXPECT_EQ(members[1].key_span, (Span{17, 20}));
  // Offset 17 lies one byte past the line start at 16, hence column 2. In the same way `null` at
  // offset 28 gives column 13.
  EXPECT_EQ(location_at(text, members[1].key_span.begin), (Location{2, 2}));
  const Value* c = members[1].value.find("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text.substr(c->span().begin, c->span().end - c->span().begin), "null");
  EXPECT_EQ(location_at(text, c->span().begin), (Location{2, 13}));
}

// The parser accepts a repeated key and leaves refusing it to the record readers, which answer
// with a duplicate field error.
TEST(JsonParse, DuplicateKeysAreKeptInOrder) {
  const auto v = parse(R"({"k":1,"j":0,"k":2})");
  ASSERT_TRUE(v.has_value());
  const auto& members = *v->get_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "k");
  EXPECT_EQ(members[2].key, "k");
  EXPECT_EQ(*v->find("k"), Value(2));  // the last one, as a map would keep
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
  const auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00", "中文 é"])");
  ASSERT_TRUE(v.has_value()) << v.error().display();
  const auto& list = *v->get_array();
  EXPECT_EQ(*list[0].get_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(*list[1].get_string(), "é中");
  // The pair joins into one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in
  // UTF-8.
  EXPECT_EQ(*list[2].get_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(*list[3].get_string(), "中文 é");
}

}  // namespace
}  // namespace kestrival::json

namespace kestrival::json {
namespace {

TEST(JsonParse, PrefixKeepsWhatPrecedesTheError) {
  struct Case {
    const char* name;
    std::string text;
    Value value;           // as far as it was read
    std::size_t open_end;  // values whose end was never reached, outermost included
  };
  Value both = Value::array();
  both.push_back(1);
  both.push_back(2);
  Value cut_list = Value::array();
  cut_list.push_back(1);
  cut_list.push_back(Value());
  Value first_member = Value::object();
  first_member.add("a", 1);
  Value keyed = first_member;
  keyed.add("b", Value());
  // Hides the function `nested` for the rest of this test.
  Value nested = Value::object();
  nested.add("a", cut_list);
  // In the nested row the object, the list and the null left for the failed `x` are all open,
  // which makes 3. In the first row the 2 was read to its end, so only the list counts.
  const Case cases[] = {
      {"list cut after an element", "[1, 2", both, 1},
      {"element that fails is null", "[1, tru", cut_list, 2},
      {"member counts once its key is read", R"({"a": 1, "b" 2})", keyed, 2},
      {"half a key is left out", R"({"a": 1, "b)", first_member, 1},
      {"nested", R"({"a": [1, x)", nested, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Prefix prefix = parse_prefix(c.text);
    ASSERT_TRUE(prefix.error.has_value());
    EXPECT_EQ(prefix.error, parse(c.text).error());
    EXPECT_EQ(prefix.value, c.value);
    std::size_t open = 0;
    // A lambda cannot name itself, so it is passed in as `self`. The return type is spelled out
    // because the recursive call needs it before it could be deduced.
    const auto count_open = [&](const auto& self, const Value& v) -> void {
      if (v.span().end == no_offset) ++open;
      // A value that was cut short, or a null put where reading failed, still has a place in the
      // text.
      EXPECT_TRUE(v.span().known());
      if (const auto* elements = v.get_array()) {
        for (const auto& e : *elements)
          self(self, e);
      } else if (const auto* members = v.get_object()) {
        for (const auto& m : *members)
          self(self, m.value);
      }
    };
    count_open(count_open, prefix.value);
    EXPECT_EQ(open, c.open_end);
  }
  const Prefix whole = parse_prefix(R"({"a": [1]})");
  EXPECT_FALSE(whole.error.has_value());
  EXPECT_EQ(whole.value, *parse(R"({"a": [1]})"));
}

}  // namespace
}  // namespace kestrival::json

namespace kestrival::json {
namespace {

// A seed has to parse as one complete value, so malformed samples do not fit in this set.
TEST(JsonFuzzSeeds, AreValidJson) {
  for (const auto& seed : testkit::fuzz_seeds("kestrival-base", "json_parse")) {
    SCOPED_TRACE(seed.name);
    const auto value = parse(seed.text());
    EXPECT_TRUE(value) << value.error().display();
  }
}

}  // namespace
}  // namespace kestrival::json
