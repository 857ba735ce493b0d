// JSON form of voice macros.
#include <gtest/gtest.h>

#include <string>

#include "kestrival/core/macros.hpp"
#include "kestrival/testkit/json_cases.hpp"

namespace kestrival::core::macros {
namespace {

using input::KeyModifier;
using input::MacroStep;

// The comparison is on text, so it fixes the order of the keys as well as their values: id, name,
// enabled, triggers, steps, and inside a step the type before its own fields.
TEST(VoiceMacroJson, CompactFormOfTheCopyMacro) {
  EXPECT_EQ(
      json::to_text(default_voice_macros().front()),
      R"({"id":"builtin-copy","name":"复制","enabled":true,"triggers":["复制","拷贝","copy"],)"
      R"("steps":[{"type":"key_combo","modifiers":["cmd"],"key":"c"}]})");
}

// Nesting adds two spaces a level, while an empty list stays on one line as "[]".
TEST(VoiceMacroJson, PrettyForm) {
  const VoiceMacro macro{"m", "打开", false, {}, {MacroStep::OpenApp{"微信"}}};
  EXPECT_EQ(json::to_text(macro, json::Layout::Pretty),
            "{\n"
            "  \"id\": \"m\",\n"
            "  \"name\": \"打开\",\n"
            "  \"enabled\": false,\n"
            "  \"triggers\": [],\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"type\": \"open_app\",\n"
            "      \"app\": \"微信\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(VoiceMacroJson, EveryBuiltinRoundTripsInBothLayouts) {
  const auto macros = default_voice_macros();
  for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    const std::string text = json::to_text(macros, layout);
    EXPECT_EQ(text.find("\\u"), std::string::npos);  // Chinese is written as UTF-8
    auto back = json::read_text<std::vector<VoiceMacro>>(text);
    // Stops here on a failed read, because the next line dereferences the result; the reader's own
    // error text is printed.
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, macros);
  }
}

// A macro may be read from an object or from a five-element array in field order. Unknown keys are
// dropped, but a missing or repeated field is an error. With several fields missing, the first in
// field order is named, so "{}" complains about `id`.
TEST(VoiceMacroJson, ReaderTable) {
  struct Case {
    const char* name;
    const char* text;
    testkit::ReadExpect<VoiceMacro> expect;  // macro, or error text
  };
  // The three successful cases, full object, extra key and array, must all give this same macro.
  const VoiceMacro plain{"a", "b", true, {"t"}, {}};
  const Case cases[] = {
      {"all keys", R"({"id":"a","name":"b","enabled":true,"triggers":["t"],"steps":[]})", plain},
      {"extra key dropped",
       R"({"id":"a","future":{"x":[1]},"name":"b","enabled":true,"triggers":["t"],"steps":[]})",
       plain},
      {"positional", R"(["a","b",true,["t"],[]])", plain},
      {"no enabled", R"({"id":"a","name":"b","triggers":[],"steps":[]})",
       "missing field `enabled`"},
      {"empty object", "{}", "missing field `id`"},
      {"no steps", R"({"id":"a","name":"b","enabled":true,"triggers":[]})",
       "missing field `steps`"},
      {"repeated id", R"({"id":"a","id":"b","name":"b","enabled":true,"triggers":[],"steps":[]})",
       "duplicate field `id`"},
      {"short array", R"(["a","b",true,[]])",
       "invalid length 4, expected struct VoiceMacro with 5 elements"},
      {"long array", R"(["a","b",true,[],[],1])",
       "invalid length 6, expected fewer elements in array"},
      {"number", "7", "invalid type: integer `7`, expected struct VoiceMacro"},
      {"enabled as text", R"({"id":"a","name":"b","enabled":"yes","triggers":[],"steps":[]})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"bad step", R"({"id":"a","name":"b","enabled":true,"triggers":[],"steps":[{"type":"x"}]})",
       "unknown variant `x`, expected one of `key_combo`, `type_text`, `open_app`, `delay`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parse result is dereferenced unchecked, so each text in the table must be well-formed
    // JSON; the errors expected here come from reading the value into a macro.
    auto got = json::read_value<VoiceMacro>(*json::parse(c.text));
    testkit::expect_read(got, c.expect);
  }
}

// The first element is valid and the second has just an id. The whole read fails with the error of
// the second, and no partial list is returned.
TEST(VoiceMacroJson, OneBadElementFailsTheList) {
  auto got = json::read_text<std::vector<VoiceMacro>>(
      R"([{"id":"a","name":"b","enabled":true,"triggers":[],"steps":[]},{"id":"c"}])");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "missing field `name`");
}

}  // namespace
}  // namespace kestrival::core::macros
