// Recognition settings: defaults and JSON forms.
#include "kestrival/asr/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrival/testkit/json_cases.hpp"

namespace kestrival::asr {
namespace {

// Settings that differ from the defaults in most members; `cloud_base_url` keeps its default,
// which is why that address shows up in the expected text. The folder and the key hold non-ASCII
// characters so that the writers are tried on them.
AsrConfig sample() {
  AsrConfig config =
      AsrConfig::default_with_dirs("/模型/m", std::filesystem::path("/usr/bin/python3"));
  config.provider = AsrProvider::OpenAiCompatible;
  config.threads = 8;
  // Zero must be kept as given and not be replaced by the default of 300.
  config.idle_unload_secs = 0;
  config.cloud_api_key = "sk-秘密";
  config.cloud_model = "whisper-large";
  return config;
}

TEST(AsrConfig, DefaultsWrittenPretty) {
  auto text =
      to_json_text(AsrConfig::default_with_dirs("/tmp/m", std::nullopt), json::Layout::Pretty);
  ASSERT_TRUE(text.has_value());
  // Pins the whole text: member order, two-space indent, and an absent interpreter written as
  // `null` instead of being left out.
  EXPECT_EQ(*text,
            "{\n"
            "  \"provider\": \"local_sense_voice\",\n"
            "  \"model_dir\": \"/tmp/m\",\n"
            "  \"threads\": 4,\n"
            "  \"worker_python\": null,\n"
            "  \"idle_unload_secs\": 300,\n"
            "  \"cloud_base_url\": \"https://api.openai.com/v1\",\n"
            "  \"cloud_api_key\": \"\",\n"
            "  \"cloud_model\": \"whisper-1\"\n"
            "}");
}

TEST(AsrConfig, RoundTripsInEveryForm) {
  const AsrConfig config = sample();
  auto compact = to_json_text(config, json::Layout::Compact);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact, R"({"provider":"open_ai_compatible","model_dir":"/模型/m","threads":8,)"
                      R"("worker_python":"/usr/bin/python3","idle_unload_secs":0,)"
                      R"("cloud_base_url":"https://api.openai.com/v1","cloud_api_key":"sk-秘密",)"
                      R"("cloud_model":"whisper-large"})");
  auto pretty = to_json_text(config, json::Layout::Pretty);
  ASSERT_TRUE(pretty.has_value());
  // Reading back compares whole settings, so a member lost by either the writer or the reader
  // shows up here.
  EXPECT_EQ(json::read_text<AsrConfig>(*compact), config);
  EXPECT_EQ(json::read_text<AsrConfig>(*pretty), config);
  auto value = to_json_value(config);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::read_value<AsrConfig>(*value), config);
}

// The byte FF occurs nowhere in UTF-8, and C3 opens a two-byte sequence that is cut off here. Both
// the text writer and the value writer must refuse such a path with the same message, whichever of
// the two path members holds it.
TEST(AsrConfig, PathsThatAreNotUtf8CannotBeWritten) {
  AsrConfig bad_model = sample();
  bad_model.model_dir = std::filesystem::path(std::string("/m\xff"));
  AsrConfig bad_python = sample();
  bad_python.worker_python = std::filesystem::path(std::string("/p\xc3"));
  for (const AsrConfig* config : {&bad_model, &bad_python}) {
    EXPECT_EQ(to_json_text(*config, json::Layout::Pretty).error(),
              "path contains invalid UTF-8 characters");
    EXPECT_EQ(to_json_value(*config).error(), "path contains invalid UTF-8 characters");
  }
}

// The eight members in order, with `replace` substituted for the member it names (or dropped
// when the replacement is empty).
std::string object_with(const std::string& key, const std::string& replacement) {
  // The values are raw JSON text, so strings carry their own quotes and a replacement can be of
  // any JSON type.
  const std::pair<const char*, const char*> members[] = {
      {"provider", R"("local_sense_voice")"},
      {"model_dir", R"("/m")"},
      {"threads", "2"},
      {"worker_python", R"("/py")"},
      {"idle_unload_secs", "60"},
      {"cloud_base_url", R"("https://x/v1")"},
      {"cloud_api_key", R"("k")"},
      {"cloud_model", R"("m")"},
  };
  std::string out = "{";
  for (const auto& [name, value] : members) {
    std::string member_value = name == key ? replacement : value;
    // An empty replacement drops the member, while the text `null` keeps it with a null value; the
    // reader table needs both.
    if (member_value.empty()) continue;
    // The length is 1 while only the brace is written, so dropping the first member leaves no
    // stray comma.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(name) + "\":" + member_value;
  }
  return out + "}";
}

TEST(AsrConfig, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    testkit::ReadExpect<AsrConfig> expect;  // settings, or error text
  };
  // Must match the values in object_with and in the positional arrays below, member by member.
  AsrConfig base{AsrProvider::LocalSenseVoice,
                 "/m",
                 2,
                 std::filesystem::path("/py"),
                 60,
                 "https://x/v1",
                 "k",
                 "m"};
  AsrConfig no_python = base;
  no_python.worker_python.reset();
  AsrConfig cloud = base;
  cloud.provider = AsrProvider::OpenAiCompatible;
  AsrConfig disabled = base;
  disabled.provider = AsrProvider::Disabled;
  const std::string providers =
      "expected one of `local_sense_voice`, `open_ai_compatible`, `disabled`";
  // No member has an empty name, so `object_with("", "")` is the full object, and `substr(1)` cuts
  // its brace to put another member in front. Thus "repeated member" has `threads` as 1 and then
  // 2. With both `threads` and `cloud_model` absent, the error names `threads`, the earlier one;
  // `worker_python` is absent there too but is optional. In the positional form, a missing
  // interpreter is written as `null` to keep the later elements in place.
  const Case cases[] = {
      {"all members", object_with("", ""), base},
      {"no worker_python", object_with("worker_python", ""), no_python},
      {"null worker_python", object_with("worker_python", "null"), no_python},
      {"extra member", R"({"newer":[1,{"a":2}],)" + object_with("", "").substr(1), base},
      {"cloud provider", object_with("provider", R"("open_ai_compatible")"), cloud},
      {"one-key provider", object_with("provider", R"({"disabled":null})"), disabled},
      {"positional", R"(["local_sense_voice","/m",2,"/py",60,"https://x/v1","k","m"])", base},
      {"positional null python", R"(["local_sense_voice","/m",2,null,60,"https://x/v1","k","m"])",
       no_python},
      {"no cloud_model", object_with("cloud_model", ""), "missing field `cloud_model`"},
      {"no threads nor cloud_model",
       R"({"provider":"disabled","model_dir":"/m",)"
       R"("idle_unload_secs":1,"cloud_base_url":"",)"
       R"("cloud_api_key":""})",
       "missing field `threads`"},
      {"display name", object_with("provider", R"("OpenAiCompatible")"),
       "unknown variant `OpenAiCompatible`, " + providers},
      {"negative threads", object_with("threads", "-1"),
       "invalid value: integer `-1`, expected usize"},
      {"fractional threads", object_with("threads", "2.5"),
       "invalid type: floating point `2.5`, expected usize"},
      {"negative idle", object_with("idle_unload_secs", "-3"),
       "invalid value: integer `-3`, expected u64"},
      {"numeric key", object_with("cloud_api_key", "5"),
       "invalid type: integer `5`, expected a string"},
      {"null model_dir", object_with("model_dir", "null"),
       "invalid type: null, expected path string"},
      {"repeated member", R"({"threads":1,)" + object_with("", "").substr(1),
       "duplicate field `threads`"},
      {"short array", R"(["local_sense_voice","/m",2,null,60,"u","k"])",
       "invalid length 7, expected struct AsrConfig with 8 elements"},
      {"number", "4", "invalid type: integer `4`, expected struct AsrConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is parsed first and read as a value, so a case must be well-formed JSON; only the
    // reader's errors are tested here.
    auto got = json::read_value<AsrConfig>(*json::parse(c.text));
    testkit::expect_read(got, c.expect);
  }
}

// Nine elements against eight members. Only the refusal is checked, not its wording; the array
// that is too short is in the table above.
TEST(AsrConfig, LongerPositionalFormIsRefused) {
  EXPECT_FALSE(json::read_text<AsrConfig>(R"(["local_sense_voice","/m",2,null,60,"u","k","m",1])")
                   .has_value());
}

// Ties each provider to two spellings: the JSON name, checked for writing and reading, and the
// display name. They are not interchangeable, as the reader table shows by refusing
// `OpenAiCompatible` in JSON.
TEST(AsrProvider, NamesInDeclarationOrder) {
  struct Case {
    AsrProvider provider;
    const char* json;
    const char* display;
  };
  const Case cases[] = {
      {AsrProvider::LocalSenseVoice, "\"local_sense_voice\"", "LocalSenseVoice"},
      {AsrProvider::OpenAiCompatible, "\"open_ai_compatible\"", "OpenAiCompatible"},
      {AsrProvider::Disabled, "\"disabled\"", "Disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(json::to_text(c.provider), c.json);
    EXPECT_EQ(json::read_text<AsrProvider>(c.json), c.provider);
    EXPECT_EQ(display_name(c.provider), c.display);
  }
}

}  // namespace
}  // namespace kestrival::asr
