// Configuration patches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "kestrival/core/config.hpp"

namespace kestrival::core::config {
namespace {

// Builds the same record on each call, so Table can patch one copy and compare it with a fresh one
// afterwards.
AppConfig current() {
  AppConfig config;
  config.ble_address = "AA";
  config.recordings_dir = "/r";
  config.macro_preset_version = 3;
  config.voice_macros = macros::default_voice_macros();
  config.asr = asr::AsrConfig::default_with_dirs("/m", std::nullopt);
  config.cloud_base_url = default_cloud_base_url();
  config.update_channel = "stable";
  config.install_id = "id";
  return config;
}

TEST(AppConfigPatched, Table) {
  using Change = std::function<void(AppConfig&)>;
  struct Case {
    const char* patch;
    // A string literal selects the text alternative, since it cannot be turned into a callable.
    std::variant<Change, std::string> expect;  // change to the current record, or error text
  };
  const std::string themes = "expected one of `system`, `dark`, `light`";
  // An unknown name is reported before a member is applied: `debug_mode` plus `nope` yields just
  // the error. With `zeta` before `alpha`, the message names `alpha`, so text order does not
  // decide which one is reported. A repeated key takes its last value: `debug_mode` true then
  // false leaves the record's false in place.
  const Case cases[] = {
      {"{}", Change([](AppConfig&) {})},
      {R"({"debug_mode":true})", Change([](AppConfig& c) { c.debug_mode = true; })},
      {R"({"asr":{"threads":2}})", Change([](AppConfig& c) { c.asr.threads = 2; })},
      {R"({"asr":{"cloud_api_key":"k","provider":"disabled"},"theme_mode":"dark"})",
       Change([](AppConfig& c) {
         c.asr.cloud_api_key = "k";
         c.asr.provider = asr::AsrProvider::Disabled;
         c.theme_mode = ThemeMode::Dark;
       })},
      {R"({"ble_address":"BB"})", Change([](AppConfig& c) { c.ble_address = "BB"; })},
      {R"({"ble_address":null})", Change([](AppConfig& c) { c.ble_address.reset(); })},
      {R"({"voice_macros":[]})", Change([](AppConfig& c) { c.voice_macros.clear(); })},
      {R"({"voice_macros":[{"id":"x","name":"y","enabled":false,"triggers":["打开"],)"
       R"("steps":[{"type":"delay","ms":5}]}]})",
       Change([](AppConfig& c) {
         c.voice_macros = {
             macros::VoiceMacro{"x", "y", false, {"打开"}, {input::MacroStep::Delay{5}}}};
       })},
      {R"({"debug_mode":true,"debug_mode":false,"wechat_dictation":true})",
       Change([](AppConfig& c) { c.wechat_dictation = true; })},
      {R"({"asr":{"worker_python":"/py"}})",
       Change([](AppConfig& c) { c.asr.worker_python = std::filesystem::path("/py"); })},
      {"[1]", "配置更改必须是对象"},
      {R"("debug_mode")", "配置更改必须是对象"},
      {"null", "配置更改必须是对象"},
      {R"({"asr":null})", "配置更改必须是对象"},
      {R"({"asr":[1]})", "配置更改必须是对象"},
      {R"({"debugmode":true})", "未知配置字段 debugmode"},
      {R"({"zeta":1,"alpha":2})", "未知配置字段 alpha"},
      {R"({"debug_mode":true,"nope":1})", "未知配置字段 nope"},
      {R"({"asr":{"thread":2}})", "未知配置字段 thread"},
      {R"({"Debug_mode":true})", "未知配置字段 Debug_mode"},
      {R"({"theme_mode":"Darkest"})", "unknown variant `Darkest`, " + themes},
      {R"({"recordings_dir":null})", "invalid type: null, expected path string"},
      {R"({"show_hud_on_record":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"macro_preset_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ble_address":{"x":1}})", "invalid type: map, expected a string"},
      {R"({"asr":{"threads":-2}})", "invalid value: integer `-2`, expected usize"},
  };
  const AppConfig before = current();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    // The parse result is dereferenced unchecked, so each patch in the table has to be valid JSON,
    // even those expected to be refused.
    auto got = before.patched(*json::parse(c.patch));
    if (const auto* change = std::get_if<Change>(&c.expect)) {
      ASSERT_TRUE(got.has_value()) << got.error();
      // The expected record starts as a full copy, so a patch that disturbs a field it did not
      // name fails the comparison too.
      AppConfig expect = before;
      (*change)(expect);
      EXPECT_EQ(*got, expect);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), std::get<std::string>(c.expect));
    }
    // Patching must leave its source record untouched, both when it succeeds and when it is
    // refused.
    EXPECT_EQ(before, current());
  }
}

TEST(AppConfigPatched, CurrentRecordThatCannotBeWritten) {
  AppConfig config = current();
  // The byte 0xFF cannot occur in UTF-8. Even an empty patch then fails, because the error comes
  // from the current record and not from the change.
  config.recordings_dir = std::string("/r\xff");
  EXPECT_EQ(config.patched(json::Value::object()).error(),
            "path contains invalid UTF-8 characters");
}

TEST(Merge, ReplacesScalarsAndArraysWholeAndMergesObjects) {
  json::Value target = *json::parse(R"({"a":[1,2],"o":{"x":1,"y":{"z":2}},"s":"t"})");
  // `o` is merged member by member, so `x` survives while the nested `z` goes from 2 to [3]. The
  // array `a` becomes [9] with no trace of its second element, and the string `s` gives way to an
  // object.
  ASSERT_TRUE(merge(target, *json::parse(R"({"o":{"y":{"z":[3]}},"a":[9],"s":{"n":1}})")));
  EXPECT_EQ(target, *json::parse(R"({"a":[9],"o":{"x":1,"y":{"z":[3]}},"s":{"n":1}})"));
}

}  // namespace
}  // namespace kestrival::core::config
