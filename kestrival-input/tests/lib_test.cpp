// The delivery mode's JSON forms.
#include "kestrival/input/lib.hpp"

#include <gtest/gtest.h>

#include "kestrival/testkit/json_cases.hpp"

namespace kestrival::input {
namespace {

// Round trip for each mode: the JSON form is a bare string, so the pretty layout must give exactly
// the compact text. The diagnostic name is a separate spelling that is checked here but is not
// accepted as JSON input.
TEST(InjectionMode, WritesBareTextsAndReadsThemBack) {
  struct Case {
    InjectionMode mode;
    const char* text;
    const char* diagnostic;
  };
  const Case cases[] = {
      {InjectionMode::NativeIme, "\"native_ime\"", "NativeIme"},
      {InjectionMode::AutoPasteRestore, "\"auto_paste_restore\"", "AutoPasteRestore"},
      {InjectionMode::AutoPasteKeepClipboard, "\"auto_paste_keep_clipboard\"",
       "AutoPasteKeepClipboard"},
      {InjectionMode::ClipboardOnly, "\"clipboard_only\"", "ClipboardOnly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::to_text(c.mode), c.text);
    EXPECT_EQ(json::to_text(c.mode, json::Layout::Pretty), c.text);
    EXPECT_EQ(json::read_text<InjectionMode>(c.text), c.mode);
    EXPECT_EQ(diagnostic_name(c.mode), c.diagnostic);
  }
}

// The reader takes a string or an object with a single key whose name is the mode. Names match
// exactly, so `Native_ime` and the diagnostic spelling `ClipboardOnly` are both unknown variants.
TEST(InjectionMode, ReaderTable) {
  struct Case {
    const char* name;
    json::Value input;
    testkit::ReadExpect<InjectionMode> expect;  // mode, or error text
  };
  const std::string expected_names =
      "expected one of `native_ime`, `auto_paste_restore`, `auto_paste_keep_clipboard`, "
      "`clipboard_only`";
  // The object form of a mode that carries no data: `{"clipboard_only": null}` reads the same as
  // the bare string.
  json::Value one_key = json::Value::object();
  one_key.add("clipboard_only", nullptr);
  // An unknown key gives the same message as an unknown string, with the key quoted as the
  // variant.
  json::Value one_key_unknown = json::Value::object();
  one_key_unknown.add("paste", nullptr);
  const Case cases[] = {
      {"one-key object", one_key, InjectionMode::ClipboardOnly},
      {"unknown one-key object", one_key_unknown, "unknown variant `paste`, " + expected_names},
      {"case differs", "Native_ime", "unknown variant `Native_ime`, " + expected_names},
      {"diagnostic name", "ClipboardOnly", "unknown variant `ClipboardOnly`, " + expected_names},
      {"number", 1, "invalid type: integer `1`, expected string or map"},
      {"null", nullptr, "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is already a JSON value, so these errors come from the reader and not from the
    // text parser.
    auto got = json::read_value<InjectionMode>(c.input);
    testkit::expect_read(got, c.expect);
  }
}

}  // namespace
}  // namespace kestrival::input
