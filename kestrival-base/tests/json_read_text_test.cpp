// Reading straight from text must answer exactly as reading the tree json::parse_prefix builds
// of the same text (Input::from_text and first_error): the same record, or the same error text
// at the same place. Every document below is also cut at each byte and mutated at each byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json_test_records.hpp"
#include "kestrival/base/json.hpp"

namespace kestrival::json {
namespace {

using namespace test_records;

// A field reader of its own that asks for the tree.
Status read_length(Input in, std::size_t& out) {
  const Value::Array* elements = in.value().get_array();
  if (elements == nullptr) return fail(in.invalid_type("a list to count"));
  out = elements->size();
  return {};
}

struct Mixed {
  std::uint64_t even = 0;
  std::size_t length = 0;
  Value extra;
  std::optional<std::vector<std::string>> names;
  bool operator==(const Mixed&) const = default;
};

Status read_json(Input in, Mixed& out) {
  return ObjectReader(in, "struct Mixed")
      .with_default("even", out.even, 0u, read_even)
      .with_default("length", out.length, 0u, read_length)
      .with_default("extra", out.extra, Value())
      .optional("names", out.names)
      .finish();
}

// The reading of the tree json::parse_prefix built of `text`, as read_text worked before it read
// from the text.
template <class T>
Result<T, Error> read_prefix_tree(const Prefix& prefix, std::string_view text, Values values) {
  T out{};
  auto status = read_json(Input::from_text(prefix.value, text, values), out);
  if (auto error = first_error(prefix, std::move(status))) return fail(std::move(*error));
  return out;
}

template <class T>
void expect_same(std::string_view text, const Prefix& prefix, Values values = Values::Shown) {
  const auto streamed = read_text<T>(text, values);
  const auto tree = read_prefix_tree<T>(prefix, text, values);
  ASSERT_EQ(streamed.has_value(), tree.has_value())
      << "text: " << text << "\nstreamed: " << (streamed ? "(read)" : streamed.error().display())
      << "\ntree: " << (tree ? "(read)" : tree.error().display());
  if (streamed) {
    EXPECT_TRUE(*streamed == *tree) << "text: " << text;
  } else {
    EXPECT_EQ(streamed.error(), tree.error()) << "text: " << text;
  }
}

// The tree is built once for every reading of the same text.
void expect_same_for_all(std::string_view text) {
  const Prefix prefix = parse_prefix(text);
  expect_same<Record>(text, prefix);
  expect_same<Record>(text, prefix, Values::Masked);
  expect_same<Step>(text, prefix);
  expect_same<Strict>(text, prefix);
  expect_same<Mixed>(text, prefix);
  expect_same<std::vector<Step>>(text, prefix);
}

std::string nested(std::size_t depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::vector<std::string> documents() {
  std::vector<std::string> docs = {
      R"({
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
  "unknown": {"from": "a newer version", "n": [-1.5e3, true, null]},
  "address": "AA:BB"
})",
      R"({"name":"a","name":"b","flag":true})",
      R"({"inner":{"provider":"local","threads":4,"name":"n","worker":"w"},"version":7})",
      R"(["a",1,2,true,"dark",0.5,["local",1,"n",null],[],"x",9])",
      R"({"type":"delay","ms":5})",
      R"(["key_combo",["ctrl"],"c"])",
      R"([{"type":"delay","ms":1},["delay",2],{"ms":3,"type":"delay"}])",
      R"({"mode":"only","count":3,"extra":{"a":[1,2]}})",
      R"({"theme":"light","small":255,"version":4294967295,"flag":true,"name":"\u00e9\ud83d\ude00"})",
      R"({"even":3,"length":[1,[2],{"x":3}],"extra":{"k":["v",1.5,-2]},"names":["a","b"]})",
      R"({"even":4,"length":{"a":1},"names":null,"extra":"text"})",
      "{\"u\": \"\xC3\\u00e9\", \"name\": \"a\", \"flag\": true}",
      "{\"u\": \"a\xff\", \"name\": \"a\"}",
      "{\"u\": [\"\xe2\x82\"], \"name\": \"a\"}",
      "{\"u\": \"\\ud800\\u0041\", \"name\": \"a\"}",
      R"({"u": 1e999, "name": "a", "v": 1e-999, "w": 0e99999999999, "x": -0})",
      R"({"flag": true, "name": "a", "inner": ["local", 1, "n", null, "extra"]})",
      "\t\n {\"name\" : \"a\" ,\r\n \"flag\":false , \"inner\" : {\"provider\" : \"cloud\" , "
      "\"threads\" : 2 , \"name\" : \"m\" } } \n",
  };
  return docs;
}

// At and past the nesting limit, in a member skipped, built or read: cut at each byte only.
std::vector<std::string> deep_documents() {
  return {
      "{\"skip\": " + nested(127, "1") + ", \"name\": \"a\"}",
      "{\"skip\": " + nested(128, "1") + ", \"name\": \"a\"}",
      "{\"extra\": " + nested(126, "{}") + "}",
      "{\"extra\": " + nested(127, "{}") + "}",
      nested(127, ""),
  };
}

TEST(JsonReadText, AnswersAsTheTreeOfTheSameText) {
  for (const std::string& doc : documents()) {
    expect_same_for_all(doc);
  }
  for (const std::string& doc : deep_documents()) {
    for (std::size_t i = 0; i <= doc.size(); ++i)
      expect_same_for_all(std::string_view(doc).substr(0, i));
  }
}

// One test per document: each cut and mutated at every byte is a test's worth of work of its own
// in a sanitizer build.
class JsonReadTextOfEveryCutAndMutation : public ::testing::TestWithParam<std::size_t> {};

TEST_P(JsonReadTextOfEveryCutAndMutation, AnswersAsTheTree) {
  const std::string_view replacements = "x\",}]{[ \\1:n";
  const std::string doc = documents().at(GetParam());
  for (std::size_t i = 0; i <= doc.size(); ++i) {
    expect_same_for_all(std::string_view(doc).substr(0, i));
    if (i == doc.size()) break;
    std::string removed = doc;
    removed.erase(i, 1);
    expect_same_for_all(removed);
    for (char c : replacements) {
      std::string mutated = doc;
      mutated[i] = c;
      expect_same_for_all(mutated);
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, JsonReadTextOfEveryCutAndMutation,
                         ::testing::Range(std::size_t{0}, documents().size()));

// The record beside members it does not use: they are checked (a syntax error in them is found
// where it is) but never built.
TEST(JsonReadText, UnusedMembersAreCheckedWhereTheyStand) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"bad number in an unused list", R"({"name":"a","flag":true,"skip":[1,2,01],"inner":{}})",
       "invalid number at line 1 column 38"},
      {"unclosed unused object", R"({"name":"a","skip":{"a":[1})",
       "expected `,` or `]` at line 1 column 27"},
      {"control character in an unused string", "{\"skip\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"invalid UTF-8 in an unused key", "{\"skip\":{\"\xff\":1}}",
       "invalid unicode code point at line 1 column 12"},
      {"missing field after the unused member", R"({"name":"a","skip":[[[]]],"flag":true})",
       "missing field `inner` at line 1 column 38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_text<Record>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), c.error);
  }
}

TEST(JsonReadText, GenericValuesKeepTheirSpans) {
  const std::string text = R"({"extra": {"k": [1, "v"]}, "even": 2})";
  const auto read = read_text<Mixed>(text);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  const Value* k = read->extra.find("k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(text.substr(k->span().begin, k->span().end - k->span().begin), R"([1, "v"])");
  EXPECT_EQ(read->even, 2u);
}

}  // namespace
}  // namespace kestrival::json
