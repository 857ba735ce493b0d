/*
 * Checks the JSON writer by comparing its output with exact text. Numbers and strings are
 * formatted directly first, then whole trees are parsed or built in code and printed compact,
 * pretty, sorted or canonical. The last test streams a record through Writer without a tree and
 * compares that with the tree's output, so both paths must agree on layout and number format. The
 * expected texts are byte for byte, so a change in spacing, key order or digits shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kestrival/base/json.hpp"

namespace kestrival::json {
namespace {

TEST(JsonWrite, FloatsAsSerdeJsonWritesThem) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows fix where plain notation gives way to an exponent: 1e15 is written out but 1e16 is
  // not, and 1e-5 is written out but 1e-6 is not. 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so it is already ...992 before formatting. Infinity and NaN have no JSON form and
  // become null.
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-7, "1e-7"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e300, "1.5e300"},
      {123456789012345.0, "123456789012345.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {12.5, "12.5"},
      {-96.0, "-96.0"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.2345e20, "1.2345e20"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_f64(c.value), c.text);
  }
}

TEST(JsonWrite, F32FieldsPrintTheShortestDigitsOfTheF32) {
  struct Case {
    float value;
    const char* text;
  };
  // The limits differ from those for doubles: 1e12f is written out and 1e13f is not, while 1e-6f
  // is still written as 0.000001.
  const Case cases[] = {
      {-96.0f, "-96.0"},
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {16777216.0f, "16777216.0"},
      {1e13f, "1e13"},
      {1e12f, "1000000000000.0"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_f32(c.value), c.text);
  }
  // Widening 0.1f to double first exposes the float's rounding error, which is why float fields
  // need a formatter of their own.
  EXPECT_EQ(format_f64(static_cast<double>(0.1f)), "0.10000000149011612");
}

// Holds a repeated key, keys out of order, empty containers and multi-byte text, so one input
// exercises ordering, duplicates and layout.
const char* const sample = R"({"b":[1,-2,2.5,true,null,{}],"a":{"z":"中文","y":[]},"b":"dup"})";

TEST(JsonWrite, CompactPrettyAndSorted) {
  const auto v = parse(sample);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_string(*v), sample);
  EXPECT_EQ(to_string(*v, {Layout::Pretty, false}),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    true,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"a\": {\n"
            "    \"z\": \"中文\",\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"b\": \"dup\"\n"
            "}");
  // Sorting reaches nested objects and keeps both "b" members in their original order. canonical()
  // below sorts too, but drops the earlier "b".
  EXPECT_EQ(to_string(*v, {Layout::Compact, true}),
            R"({"a":{"y":[],"z":"中文"},"b":[1,-2,2.5,true,null,{}],"b":"dup"})");
  EXPECT_EQ(to_string(v->canonical()), R"({"a":{"y":[],"z":"中文"},"b":"dup"})");
}

TEST(JsonWrite, KeysSortByBytes) {
  const auto v = parse(R"({"é":1,"Z":2,"a":3,"_":4,"aa":5})");
  ASSERT_TRUE(v.has_value());
  // The order follows byte values: Z is 0x5A, _ is 0x5F, a is 0x61, and é starts with 0xC3 in
  // UTF-8. A key that is a prefix of another comes first, so "a" precedes "aa".
  EXPECT_EQ(to_string(*v, {Layout::Compact, true}), R"({"Z":2,"_":4,"a":3,"aa":5,"é":1})");
}

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControls) {
  std::string all_controls;
  for (char c = 0; c < 0x20; ++c)
    all_controls.push_back(c);
  std::string out;
  write_string(out, all_controls);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  out.clear();
  // The slash, the DEL byte 0x7f and multi-byte text pass through unchanged.
  write_string(out, "a\"b\\c/d\x7f 微信 😀");
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\x7f 微信 😀\"");
}

TEST(JsonWrite, RoundTripsThroughTheParser) {
  const char* const texts[] = {
      sample,
      R"([0.1,1e-7,1e16,-0.0,18446744073709551615,-9223372036854775808,"\u0000\n"])",
      R"({"nested":[[[{"k":[]}]]],"s":"\"\\"})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto v = parse(text);
    ASSERT_TRUE(v.has_value());
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
      const auto back = parse(to_string(*v, {layout, false}));
      ASSERT_TRUE(back.has_value());
      // Compares trees rather than text, so one check serves both layouts. The second input
      // includes 2^64 - 1, which would change if integers went through a double.
      EXPECT_EQ(*back, *v);
    }
  }
}

TEST(JsonWrite, CanonicalKeepsTheLastDuplicateRecursively) {
  const auto v = parse(R"([{"k":1,"a":{"x":1,"x":{"q":2,"p":1}},"k":3}])");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_string(v->canonical()), R"([{"a":{"x":{"p":1,"q":2}},"k":3}])");
}

TEST(JsonWrite, ValuesBuiltInCode) {
  Value v = Value::object();
  v.add("n", 5);
  v.add("neg", -5);
  v.add("f", 2.0);
  v.add("s", "t");
  v.add("list", Value::array());
  // find gives access to the member inside the tree, so the push changes v itself.
  v.find("list")->push_back(nullptr);
  // Setting an existing key keeps its place, so "n" stays first with the value 7, while the
  // unknown key "new" goes to the end.
  v.set("n", 7);
  v.set("new", false);
  EXPECT_EQ(to_string(v), R"({"n":7,"neg":-5,"f":2.0,"s":"t","list":[null],"new":false})");
  EXPECT_FALSE(v.span().known());
}

TEST(JsonWrite, SetActsAsAMapInsert) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v.has_value());
  // The new value takes the place of the first "a" and the later duplicate disappears, leaving one
  // member for the key.
  v->set("a", "x");
  EXPECT_EQ(to_string(*v), R"({"a":"x","b":2})");
}

struct Point {
  std::string label;
  float weight = 0;
  std::optional<std::uint32_t> count;
  std::vector<double> samples;
};

void write_json(Writer& w, const Point& p) {
  w.begin_object()
      .field("label", p.label)
      .field("weight", p.weight)
      .field("count", p.count)
      .field("samples", p.samples)
      .end_object();
}

TEST(JsonWrite, RecordWriterStreamsBothLayouts) {
  const std::vector<Point> points = {{"甲", -96.0f, 3, {0.5, 1e16}}, {"b", 0.1f, std::nullopt, {}}};
  EXPECT_EQ(to_text(points), R"([{"label":"甲","weight":-96.0,"count":3,"samples":[0.5,1e16]},)"
                             R"({"label":"b","weight":0.1,"count":null,"samples":[]}])");
  EXPECT_EQ(to_text(points[1], Layout::Pretty),
            "{\n  \"label\": \"b\",\n  \"weight\": 0.1,\n  \"count\": null,\n  \"samples\": []\n}");
  const Value tree = to_value(points[0]);
  EXPECT_EQ(*tree.find("count"), Value(3));
  // The streamed record and the tree built from it must print the same pretty text.
  EXPECT_EQ(to_string(tree, {Layout::Pretty, false}), to_text(points[0], Layout::Pretty));
}

}  // namespace
}  // namespace kestrival::json
