// The configuration record's JSON forms.
#include <gtest/gtest.h>

#include <string>

#include "kestrival/core/config.hpp"
#include "kestrival/testkit/fuzz_seeds.hpp"
#include "kestrival/testkit/json_cases.hpp"

namespace kestrival::core::config {
namespace {

using input::InjectionMode;
using input::KeyModifier;
using input::MacroStep;

// The writer tests spell out these values literally, so a change here has to be repeated in the
// expected compact and pretty texts. The Chinese path and macro names also let the round trip
// check that non-ASCII text is written as is.
AppConfig sample() {
  AppConfig config;
  config.ble_address = "KESTRIVAL-1";
  config.recordings_dir = "/录音";
  config.injection_mode = InjectionMode::ClipboardOnly;
  config.wechat_dictation = true;
  config.show_hud_on_record = false;
  config.auto_connect_on_launch = false;
  config.theme_mode = ThemeMode::Light;
  config.debug_mode = true;
  config.voice_macros_enabled = false;
  config.macro_preset_version = 3;
  config.voice_macros = {macros::VoiceMacro{
      "m1", "截图", true, {"截个图"}, {MacroStep::KeyCombo{{KeyModifier::Cmd}, "4"}}}};
  config.asr = asr::AsrConfig::default_with_dirs("/m", std::nullopt);
  config.cloud_base_url = "https://c";
  config.update_channel = "beta";
  config.install_id = "0123456789abcdef0123456789abcdef";
  config.telemetry_enabled = false;
  return config;
}

// The compact form of `default_with_dirs("/m", std::nullopt)`. It serves as expected output for
// the writer and as input for the reader, and its length of 195 characters enters some expected
// error columns.
constexpr const char* kAsrCompact =
    R"({"provider":"local_sense_voice","model_dir":"/m","threads":4,"worker_python":null,)"
    R"("idle_unload_secs":300,"cloud_base_url":"https://api.openai.com/v1","cloud_api_key":"",)"
    R"("cloud_model":"whisper-1"})";

TEST(AppConfigJson, CompactFormHasAllKeysInOrder) {
  AppConfig config = sample();
  // With the device removed, the key must still be written, with the value null, in first place.
  config.ble_address.reset();
  auto text = to_json_text(config, json::Layout::Compact);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            std::string(R"({"ble_address":null,"recordings_dir":"/录音",)"
                        R"("injection_mode":"clipboard_only","wechat_dictation":true,)"
                        R"("show_hud_on_record":false,"auto_connect_on_launch":false,)"
                        R"("theme_mode":"light","debug_mode":true,"voice_macros_enabled":false,)"
                        R"("macro_preset_version":3,"voice_macros":[{"id":"m1","name":"截图",)"
                        R"("enabled":true,"triggers":["截个图"],"steps":[{"type":"key_combo",)"
                        R"("modifiers":["cmd"],"key":"4"}]}],"asr":)") +
                kAsrCompact +
                R"(,"cloud_base_url":"https://c","update_channel":"beta",)"
                R"("install_id":"0123456789abcdef0123456789abcdef","telemetry_enabled":false})");
}

TEST(AppConfigJson, PrettyFormLayout) {
  AppConfig config = sample();
  // An empty list has to stay on one line as `[]` in the indented form. The expected text also
  // fixes two-space indentation and the lack of a newline after the last brace.
  config.voice_macros.clear();
  auto text = to_json_text(config, json::Layout::Pretty);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"ble_address\": \"KESTRIVAL-1\",\n"
            "  \"recordings_dir\": \"/录音\",\n"
            "  \"injection_mode\": \"clipboard_only\",\n"
            "  \"wechat_dictation\": true,\n"
            "  \"show_hud_on_record\": false,\n"
            "  \"auto_connect_on_launch\": false,\n"
            "  \"theme_mode\": \"light\",\n"
            "  \"debug_mode\": true,\n"
            "  \"voice_macros_enabled\": false,\n"
            "  \"macro_preset_version\": 3,\n"
            "  \"voice_macros\": [],\n"
            "  \"asr\": {\n"
            "    \"provider\": \"local_sense_voice\",\n"
            "    \"model_dir\": \"/m\",\n"
            "    \"threads\": 4,\n"
            "    \"worker_python\": null,\n"
            "    \"idle_unload_secs\": 300,\n"
            "    \"cloud_base_url\": \"https://api.openai.com/v1\",\n"
            "    \"cloud_api_key\": \"\",\n"
            "    \"cloud_model\": \"whisper-1\"\n"
            "  },\n"
            "  \"cloud_base_url\": \"https://c\",\n"
            "  \"update_channel\": \"beta\",\n"
            "  \"install_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"telemetry_enabled\": false\n"
            "}");
}

// Sends each record through three forms, compact text, indented text and JSON value, and requires
// the same record back from each. The two text forms and the value must also agree with each other
// once parsed.
TEST(AppConfigJson, RoundTripsInEveryForm) {
  AppConfig with_builtins = sample();
  // The built-in macros bring in more content than the single macro of the sample, and the reset
  // device covers the null case on the way back.
  with_builtins.voice_macros = macros::default_voice_macros();
  with_builtins.ble_address.reset();
  for (const AppConfig& config : {sample(), with_builtins}) {
    auto compact = to_json_text(config, json::Layout::Compact);
    auto pretty = to_json_text(config, json::Layout::Pretty);
    auto value = to_json_value(config);
    ASSERT_TRUE(compact && pretty && value);
    // Looks for a backslash followed by `u`: the Chinese characters must appear as raw UTF-8 and
    // not as escapes.
    EXPECT_EQ(compact->find("\\u"), std::string::npos);
    EXPECT_EQ(json::read_text<AppConfig>(*compact), config);
    EXPECT_EQ(json::read_text<AppConfig>(*pretty), config);
    EXPECT_EQ(json::read_value<AppConfig>(*value), config);
    EXPECT_EQ(*json::parse(*pretty), *json::parse(*compact));  // whitespace alone differs
    EXPECT_EQ(*value, *json::parse(*compact));
  }
}

// One bad path sits in the record itself and one in the nested `asr` record, so the error must
// also travel up from the inner writer. Neither 0xFE nor 0xC0 can appear in valid UTF-8.
TEST(AppConfigJson, PathsThatAreNotUtf8CannotBeWritten) {
  AppConfig bad_recordings = sample();
  bad_recordings.recordings_dir = std::string("/r\xfe");
  AppConfig bad_model = sample();
  bad_model.asr.model_dir = std::string("/m\xc0");
  for (const AppConfig* config : {&bad_recordings, &bad_model}) {
    EXPECT_EQ(to_json_text(*config, json::Layout::Pretty).error(),
              "path contains invalid UTF-8 characters");
    // The value form has to refuse the same paths as the text form, with the same message.
    EXPECT_EQ(to_json_value(*config).error(), "path contains invalid UTF-8 characters");
  }
}

// The five required members; `extra` is spliced in front of them.
std::string required_members(const std::string& extra = "") {
  // `extra` must carry its own trailing comma, as in `"ble_address":null,`, or the result is not
  // valid JSON. Being in front, it starts at column 2, which keeps the expected error columns
  // independent of the members after it.
  return "{" + extra +
         R"("recordings_dir":"/r","injection_mode":"native_ime","show_hud_on_record":true,)"
         R"("auto_connect_on_launch":false,"asr":)" +
         kAsrCompact + "}";
}

// The required members but `recordings_dir`, without the closing brace.
std::string without_recordings_dir() {
  std::string text = required_members();
  // Removes 22 characters after the opening brace. The literal must match the one in
  // `required_members` exactly, since `erase` counts characters and does not check what it
  // removes.
  text.erase(1, std::string(R"("recordings_dir":"/r",)").size());
  // Dropping the closing brace lets the caller append `,"recordings_dir":""}` and so put the
  // member last.
  text.pop_back();
  return text;
}

// What reading `required_members()` should give: the values in that text plus the fallback for
// each absent key. Absent `voice_macros` means the built-in macros, which differs from an explicit
// empty list.
AppConfig read_defaults() {
  AppConfig config;
  config.recordings_dir = "/r";
  // Set because the text says false; it does not stand for a fallback.
  config.auto_connect_on_launch = false;
  config.voice_macros = macros::default_voice_macros();
  config.asr = asr::AsrConfig::default_with_dirs("/m", std::nullopt);
  config.cloud_base_url = default_cloud_base_url();
  config.update_channel = "stable";
  return config;
}

// Names just the differences from the fallback record, so a reader case also checks that the other
// fields were left alone.
template <class F>
AppConfig read_defaults_with(F change) {
  AppConfig config = read_defaults();
  change(config);
  return config;
}

TEST(AppConfigJson, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    testkit::ReadExpect<AppConfig> expect;  // record, or error text (with position)
  };
  const std::string themes = "expected one of `system`, `dark`, `light`";
  // Column 203 in the expected error is the closing brace of this text: 7 characters of opening,
  // 195 of `kAsrCompact`, then the brace. Changing the constant's length moves that column.
  const std::string asr_only = std::string(R"({"asr":)") + kAsrCompact + "}";
  // Columns count from 1 and usually name the last character consumed. For the repeated folder,
  // the first member and its comma fill columns 2 to 21 and the second key fills 22 to 37, so the
  // error is at 37, before its value is read. A list where an enum is expected is reported one
  // column earlier, at the colon in column 40, as the bracket is not consumed. When several
  // members are missing, the first in record order is named: without both, `injection_mode` wins
  // over `asr`. Missing members are reported before trailing characters.
  const Case cases[] = {
      {"required keys only", required_members(), read_defaults()},
      {"null device", required_members(R"("ble_address":null,)"), read_defaults()},
      {"device", required_members(R"("ble_address":"AA:BB",)"),
       read_defaults_with([](AppConfig& c) { c.ble_address = "AA:BB"; })},
      {"one-key theme", required_members(R"("theme_mode":{"light":null},)"),
       read_defaults_with([](AppConfig& c) { c.theme_mode = ThemeMode::Light; })},
      {"unknown key from a newer version", required_members(R"("future":{"a":[1,2]},)"),
       read_defaults()},
      {"empty recordings folder", without_recordings_dir() + R"(,"recordings_dir":""})",
       read_defaults_with([](AppConfig& c) { c.recordings_dir = ""; })},
      {"repeated recordings folder", required_members(R"("recordings_dir":"",)"),
       "duplicate field `recordings_dir` at line 1 column 37"},
      {"largest preset version", required_members(R"("macro_preset_version":4294967295,)"),
       read_defaults_with([](AppConfig& c) { c.macro_preset_version = 4294967295u; })},
      {"empty macro list", required_members(R"("voice_macros":[],)"),
       read_defaults_with([](AppConfig& c) { c.voice_macros.clear(); })},
      {"positional through asr",
       std::string(R"([null,"/r","native_ime",false,true,false,"system",false,true,0,[],)") +
           kAsrCompact + "]",
       read_defaults_with([](AppConfig& c) { c.voice_macros.clear(); })},
      {"empty object", "{}", "missing field `recordings_dir` at line 1 column 2"},
      {"no asr",
       R"({"recordings_dir":"/r","injection_mode":"native_ime",)"
       R"("show_hud_on_record":true,"auto_connect_on_launch":true})",
       "missing field `asr` at line 1 column 109"},
      {"no injection mode nor asr",
       R"({"recordings_dir":"/r","show_hud_on_record":true,"auto_connect_on_launch":true})",
       "missing field `injection_mode` at line 1 column 79"},
      {"asr alone", asr_only, "missing field `recordings_dir` at line 1 column 203"},
      {"null theme", required_members(R"("theme_mode":null,)"),
       "invalid type: null, expected string or map at line 1 column 18"},
      {"theme as a number", required_members(R"("theme_mode":1,)"),
       "invalid type: integer `1`, expected string or map at line 1 column 15"},
      {"injection mode as a list", R"({"recordings_dir":"/r","injection_mode":["native_ime"]})",
       "invalid type: sequence, expected string or map at line 1 column 40"},
      {"injection mode as a boolean", R"({"recordings_dir":"/r","injection_mode":true})",
       "invalid type: boolean `true`, expected string or map at line 1 column 44"},
      {"first element before the end of input", "[1, 2",
       "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"missing field before trailing characters", R"({"recordings_dir":"/r"} x)",
       "missing field `injection_mode` at line 1 column 23"},
      {"capital theme", required_members(R"("theme_mode":"Dark",)"),
       "unknown variant `Dark`, " + themes + " at line 1 column 20"},
      {"debug as text", required_members(R"("debug_mode":"true",)"),
       R"(invalid type: string "true", expected a boolean at line 1 column 20)"},
      {"negative preset version", required_members(R"("macro_preset_version":-1,)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {"preset version too large", required_members(R"("macro_preset_version":4294967296,)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
      {"macro without enabled",
       required_members(R"("voice_macros":[{"id":"a","name":"b","triggers":[],"steps":[]}],)"),
       "missing field `enabled` at line 1 column 63"},
      {"repeated key", required_members(R"("debug_mode":true,"debug_mode":false,)"),
       "duplicate field `debug_mode` at line 1 column 31"},
      {"null recordings folder", R"({"recordings_dir":null})",
       "invalid type: null, expected path string at line 1 column 22"},
      {"short array", R"([null,"/r","native_ime",false,true])",
       "invalid length 5, expected struct AppConfig with 16 elements at line 1 column 35"},
      {"text", R"("config")",
       R"(invalid type: string "config", expected struct AppConfig at line 1 column 8)"},
  };
  // The case name is traced instead of the text, since several texts are long and differ just at
  // the front.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = json::read_text<AppConfig>(c.text);
    testkit::expect_read(got, c.expect);
  }
}

// The array form is positional and may stop after the twelfth element, `asr`, the last four then
// taking their fallbacks, as ReaderTable shows. This test fixes the other end: sixteen elements
// are accepted, a seventeenth is an error. Unknown keys in the object form, by contrast, are
// skipped.
TEST(AppConfigJson, ArrayOfMoreThanSixteenIsRefused) {
  const std::string sixteen = std::string(R"([null,"/r","native_ime",false,true,false,"system",)") +
                              R"(false,true,0,[],)" + kAsrCompact + R"(,"u","stable","",true)";
  // Proves that the first sixteen are valid by themselves, so the refusal below can come from
  // nothing but the extra element.
  ASSERT_TRUE(json::read_text<AppConfig>(sixteen + "]").has_value());
  EXPECT_FALSE(json::read_text<AppConfig>(sixteen + ",1]").has_value());
}

// Reading and writing are not symmetric here: a text without `ble_address` reads as no device, and
// writing that record adds the key with null.
TEST(AppConfigJson, AbsentDeviceIsWrittenAsNull) {
  auto config = json::read_text<AppConfig>(required_members());
  ASSERT_TRUE(config.has_value());
  auto text = to_json_text(*config, json::Layout::Compact);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with(R"({"ble_address":null,"recordings_dir":"/r",)"));
  EXPECT_EQ(text->find("future"), std::string::npos);
}

TEST(ThemeMode, StandaloneForms) {
  struct Case {
    ThemeMode mode;
    const char* text;
  };
  const Case cases[] = {{ThemeMode::System, "\"system\""},
                        {ThemeMode::Dark, "\"dark\""},
                        {ThemeMode::Light, "\"light\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The quotes are part of the expected text, because a mode on its own is written as a JSON
    // string.
    EXPECT_EQ(json::to_text(c.mode), c.text);
    EXPECT_EQ(json::read_text<ThemeMode>(c.text), c.mode);
  }
  // The reader also takes an object whose one key is the mode and whose value is null. The writer
  // uses the string form.
  EXPECT_EQ(json::read_text<ThemeMode>(R"({"dark":null})"), ThemeMode::Dark);
}

TEST(DefaultValues, CloudServiceAndChannel) {
  EXPECT_EQ(default_update_channel(), "stable");
  const std::string url = default_cloud_base_url();
  EXPECT_TRUE(url.starts_with("https://"));
  // Together with the next check this pins the address to scheme and host, so no slash may follow
  // the host.
  EXPECT_FALSE(url.ends_with("/"));
  EXPECT_EQ(url.find('/', 8), std::string::npos);  // no path
}

}  // namespace
}  // namespace kestrival::core::config

namespace kestrival::core::config {
namespace {

// The fuzz input is read as a file and applied as a patch: every seed is a whole record or a
// patch that applies.
TEST(ConfigFuzzSeeds, AreRecordsOrPatches) {
  // The patch route needs a record to start from. Seeds that are whole records are read on their
  // own and do not depend on this one.
  AppConfig base;
  base.recordings_dir = "/r";
  base.asr = asr::AsrConfig::default_with_dirs("/m", std::nullopt);
  for (const auto& seed : testkit::fuzz_seeds("kestrival-core", "config")) {
    SCOPED_TRACE(seed.name);
    const auto record = json::read_text<AppConfig>(seed.text());
    const auto patch = json::parse(seed.text());
    // Both routes need valid JSON, and the parsed value is dereferenced next, so a seed that does
    // not parse stops the test here.
    ASSERT_TRUE(patch) << patch.error().display();
    const auto patched = base.patched(*patch);
    // Either route is enough. A short patch such as `{"debug_mode":true}` fails as a record
    // because required members are missing, while a record with an unknown key reads well but is
    // refused as a patch. The message is built just on failure, when `record` does hold an error.
    EXPECT_TRUE(record || patched) << record.error().display();
  }
}

}  // namespace
}  // namespace kestrival::core::config
