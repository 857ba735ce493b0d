// JSON forms of macro steps.
#include "kestrival/input/macro_steps.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrival/testkit/json_cases.hpp"

namespace kestrival::input {
namespace {

// The texts are compared exactly, so the order of the fields is part of the format: `type` first,
// then the step's own fields. Modifiers keep the order given, and an empty list is written out as
// `[]`, not left out.
TEST(MacroStep, WritesTypeFirstThenFieldsInOrder) {
  struct Case {
    MacroStep step;
    const char* compact;
  };
  // The last delay is the largest 64-bit value, 18446744073709551615, which a detour through a
  // signed integer or a double would change.
  const Case cases[] = {
      {MacroStep::KeyCombo{{KeyModifier::Cmd, KeyModifier::Shift}, "4"},
       R"({"type":"key_combo","modifiers":["cmd","shift"],"key":"4"})"},
      {MacroStep::KeyCombo{{}, "enter"}, R"({"type":"key_combo","modifiers":[],"key":"enter"})"},
      {MacroStep::KeyCombo{{KeyModifier::Ctrl, KeyModifier::Alt, KeyModifier::Cmd}, "q"},
       R"({"type":"key_combo","modifiers":["ctrl","alt","cmd"],"key":"q"})"},
      {MacroStep::TypeText{"你好 \"x\"\n"}, R"({"type":"type_text","text":"你好 \"x\"\n"})"},
      {MacroStep::OpenApp{"微信"}, R"({"type":"open_app","app":"微信"})"},
      {MacroStep::Delay{50}, R"({"type":"delay","ms":50})"},
      {MacroStep::Delay{UINT64_MAX}, R"({"type":"delay","ms":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(json::to_text(c.step), c.compact);
    EXPECT_EQ(json::read_text<MacroStep>(c.compact), c.step);
    // Only the round trip is checked for the pretty text here; its exact layout is pinned in
    // `PrettyForm`.
    const std::string pretty = json::to_text(c.step, json::Layout::Pretty);
    EXPECT_EQ(json::read_text<MacroStep>(pretty), c.step);
    // Building a JSON value directly must agree with parsing the written text, so the two ways of
    // output cannot drift apart.
    EXPECT_EQ(json::to_value(c.step), *json::parse(c.compact));
  }
}

// A filled array is spread over several lines, while an empty one stays `[]` on the line of its
// key.
TEST(MacroStep, PrettyForm) {
  const MacroStep step = MacroStep::KeyCombo{{KeyModifier::Cmd}, "c"};
  EXPECT_EQ(json::to_text(step, json::Layout::Pretty),
            "{\n  \"type\": \"key_combo\",\n  \"modifiers\": [\n    \"cmd\"\n  ],\n"
            "  \"key\": \"c\"\n}");
  const MacroStep bare = MacroStep::KeyCombo{{}, "tab"};
  EXPECT_EQ(json::to_text(bare, json::Layout::Pretty),
            "{\n  \"type\": \"key_combo\",\n  \"modifiers\": [],\n  \"key\": \"tab\"\n}");
}

// What the reader tolerates and what it refuses. Fields may come in any order, unknown ones such
// as `note` are skipped, and absent `modifiers` mean none, but any other missing field is an
// error. Tags and modifier names match exactly, so `Delay`, `Cmd` and `command` are all unknown.
// An array is read by position: the tag, then the fields in written order, so `["delay",7]` is a
// delay of 7.
TEST(MacroStep, ReaderTable) {
  struct Case {
    const char* text;
    testkit::ReadExpect<MacroStep> expect;  // step, or error text
  };
  // Shared ending of the unknown-tag message; it names the four tags in a fixed order.
  const std::string tags = "expected one of `key_combo`, `type_text`, `open_app`, `delay`";
  const Case cases[] = {
      {R"({"key":"c","modifiers":["cmd"],"type":"key_combo"})",
       MacroStep::KeyCombo{{KeyModifier::Cmd}, "c"}},
      {R"({"type":"key_combo","key":"enter"})", MacroStep::KeyCombo{{}, "enter"}},
      {R"({"type":"key_combo","key":"c","note":"kept out","modifiers":[]})",
       MacroStep::KeyCombo{{}, "c"}},
      {R"(["key_combo",["alt"],"f"])", MacroStep::KeyCombo{{KeyModifier::Alt}, "f"}},
      {R"(["delay",7])", MacroStep::Delay{7}},
      {R"({"type":"delay","ms":0})", MacroStep::Delay{0}},
      {R"({"type":"type_text","text":""})", MacroStep::TypeText{""}},
      {R"({"type":"key_combo","modifiers":["cmd"]})", "missing field `key`"},
      {R"({"type":"type_text"})", "missing field `text`"},
      {R"({"type":"open_app"})", "missing field `app`"},
      {R"({"type":"delay"})", "missing field `ms`"},
      {R"({"ms":5})", "missing field `type`"},
      {R"({"type":"delay","ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"delay","ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"Delay","ms":1})", "unknown variant `Delay`, " + tags},
      {R"({"type":"key_combo","modifiers":["Cmd"],"key":"c"})",
       "unknown variant `Cmd`, expected one of `cmd`, `ctrl`, `alt`, `shift`"},
      {R"({"type":"key_combo","modifiers":["command"],"key":"c"})",
       "unknown variant `command`, expected one of `cmd`, `ctrl`, `alt`, `shift`"},
      {R"({"type":"key_combo","key":"c","key":"v"})", "duplicate field `key`"},
      {R"({"type":"open_app","app":5})", "invalid type: integer `5`, expected a string"},
      {"5", "invalid type: integer `5`, expected internally tagged enum MacroStep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is parsed first and the step is read from the resulting value. The parser therefore
    // has to keep both entries of a repeated key, or the reader could not report `key` as a
    // duplicate.
    auto got = json::read_value<MacroStep>(*json::parse(c.text));
    testkit::expect_read(got, c.expect);
  }
}

// By position the length must fit exactly. `["delay"]` lacks its number, `["delay",1,2]` has one
// item too many, and `["key_combo",[]]` has modifiers but no key. Leaving out `modifiers` is
// possible only in the object form.
TEST(MacroStep, PositionalFormOfWrongLengthIsRefused) {
  for (const char* text : {R"(["delay"])", R"(["delay",1,2])", R"(["key_combo",[]])"}) {
    SCOPED_TRACE(text);
    auto got = json::read_value<MacroStep>(*json::parse(text));
    ASSERT_FALSE(got.has_value());
    // Only this part of the message is fixed; the full error is printed when it does not match.
    EXPECT_NE(got.error().message.find("invalid length"), std::string::npos)
        << got.error().display();
  }
}

}  // namespace
}  // namespace kestrival::input
