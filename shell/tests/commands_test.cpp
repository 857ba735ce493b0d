// The command table against a recording set of bodies: names, argument reading in table order,
// every rejection text of the reader, the state check and the debug-history guard.
#include "kestrival/shell/commands.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "kestrival/base/json.hpp"
#include "kestrival/testkit/json_build.hpp"

namespace kestrival::shell::commands {
namespace {

// Records each body it runs as "name arg1 arg2..." and answers that text.
class RecordingBodies final : public CommandBodies {
 public:
  // What has_state() answers. True by default, so a test that is not about the state check gets
  // past it without any set-up.
  bool state = true;
  bool debug = true;
  // One line per body run, in the order they ran. Empty after a call means the dispatcher refused
  // it before any body, which the tests check beside the rejection text.
  std::vector<std::string> ran;
  // Counts every debug_mode() call whatever it answers, so a test can tell a guard that was asked
  // and refused from one that was never reached.
  int guard_checks = 0;

  bool has_state() const override { return state; }
  bool debug_mode() override {
    ++guard_checks;
    return debug;
  }

  Outcome get_snapshot() override { return note("get_snapshot"); }
  Outcome wechat_audio_output() override { return note("wechat_audio_output"); }
  Outcome open_wechat_driver_page() override { return note("open_wechat_driver_page"); }
  // This body answers written text instead of a tree, so the noted line is serialized here and
  // comes out as a quoted JSON string. Dereferencing is fine without a check because note() always
  // returns a value.
  WrittenOutcome get_hud_view() override { return json::to_string(*note("get_hud_view")); }
  Outcome list_recordings() override { return note("list_recordings"); }
  Outcome connect_device() override { return note("connect_device"); }
  // std::to_string promotes the 8-bit gain to int, so 0 and 255 are recorded as digits, not as raw
  // characters. An absent gain is recorded as "none", which keeps it distinct from a gain of 0.
  Outcome touchpad_gain(std::string address, std::optional<std::uint8_t> gain) override {
    return note("touchpad_gain " + address + " " + (gain ? std::to_string(*gain) : "none"));
  }
  Outcome disconnect_device() override { return note("disconnect_device"); }
  // Only the debug flag of the record is noted, as "debug" or "plain". That is enough to show that
  // a parsed configuration arrived, but no test here would notice another field being lost on the
  // way.
  Outcome update_config(core::config::AppConfig config) override {
    return note("update_config " + std::string(config.debug_mode ? "debug" : "plain"));
  }
  Outcome patch_config(json::Value patch) override {
    return note("patch_config " + json::to_text(patch));
  }
  // Booleans are recorded as words that differ for true and false, so a swapped or dropped flag
  // changes the recorded line.
  Outcome retranscribe_recording(std::string name, bool auto_paste) override {
    return note("retranscribe_recording " + name + (auto_paste ? " paste" : " keep"));
  }
  Outcome delete_recording(std::string name) override { return note("delete_recording " + name); }
  Outcome copy_text(std::string text) override { return note("copy_text " + text); }
  Outcome open_recordings_dir() override { return note("open_recordings_dir"); }
  Outcome open_accessibility_settings() override { return note("open_accessibility_settings"); }
  Outcome open_input_monitoring_settings() override {
    return note("open_input_monitoring_settings");
  }
  Outcome download_local_model() override { return note("download_local_model"); }
  Outcome start_ble_ota(std::string path) override { return note("start_ble_ota " + path); }
  Outcome enable_native_ime() override { return note("enable_native_ime"); }
  Outcome dismiss_hud() override { return note("dismiss_hud"); }
  Outcome execute_voice_macro(std::string id) override { return note("execute_voice_macro " + id); }
  Outcome test_voice_macro_utterance(std::string utterance, bool execute) override {
    return note("test_voice_macro_utterance " + utterance + (execute ? " run" : " dry"));
  }
  Outcome reset_default_macros() override { return note("reset_default_macros"); }
  Outcome clear_logs() override { return note("clear_logs"); }
  Outcome read_device_firmware_versions() override { return note("read_device_firmware_versions"); }
  Outcome check_firmware_update(std::string product) override {
    return note("check_firmware_update " + product);
  }
  Outcome start_cloud_firmware_update(std::string product) override {
    return note("start_cloud_firmware_update " + product);
  }
  Outcome check_app_update() override { return note("check_app_update"); }
  Outcome install_app_update() override { return note("install_app_update"); }
  Outcome install_wechat_audio_driver() override { return note("install_wechat_audio_driver"); }

 private:
  // Every body ends here and succeeds. Any failed Outcome seen in a test therefore comes from the
  // dispatcher's own checks, and its error text can be compared exactly.
  Outcome note(std::string line) {
    ran.push_back(line);
    return json::Value(line);
  }
};

// Runs one command through a new Dispatcher, so nothing carries over between calls except what the
// given bodies recorded. The command is taken by value and moved on, which leaves the caller's
// string intact for its failure messages.
Outcome call(CommandBodies& bodies, std::string command, std::string_view args) {
  Dispatcher dispatcher(bodies);
  return dispatcher.run(Call{std::move(command), testkit::json_value(args), "main"});
}

TEST(CommandTable, HoldsTheThirtyCommandsInHandlerOrderAndOnlyOneRunsInPlace) {
  const std::vector<std::string_view> expected = {"get_snapshot",
                                                  "wechat_audio_output",
                                                  "open_wechat_driver_page",
                                                  "get_hud_view",
                                                  "list_recordings",
                                                  "connect_device",
                                                  "touchpad_gain",
                                                  "disconnect_device",
                                                  "update_config",
                                                  "patch_config",
                                                  "retranscribe_recording",
                                                  "delete_recording",
                                                  "copy_text",
                                                  "open_recordings_dir",
                                                  "open_accessibility_settings",
                                                  "open_input_monitoring_settings",
                                                  "download_local_model",
                                                  "start_ble_ota",
                                                  "enable_native_ime",
                                                  "dismiss_hud",
                                                  "execute_voice_macro",
                                                  "test_voice_macro_utterance",
                                                  "reset_default_macros",
                                                  "clear_logs",
                                                  "read_device_firmware_versions",
                                                  "check_firmware_update",
                                                  "start_cloud_firmware_update",
                                                  "check_app_update",
                                                  "install_app_update",
                                                  "install_wechat_audio_driver"};
  std::vector<std::string_view> names;
  for (const auto& info : command_table()) {
    names.push_back(info.name);
    const bool in_place = info.runs == CommandDispatcher::Runs::InPlace;
    // Compared as an equality for every row, so it fails both when another row starts to run in
    // place and when open_wechat_driver_page stops doing so.
    EXPECT_EQ(in_place, info.name == "open_wechat_driver_page") << info.name;
  }
  // Comparing the whole vectors catches a missing, added, doubled or moved row at once. A new
  // command has to be put in the expected list at its place in the table.
  EXPECT_EQ(names, expected);
}

TEST(CommandTable, UnknownOrDifferentlyCasedNamesAreNotTaken) {
  RecordingBodies bodies;
  Dispatcher dispatcher(bodies);
  // Names match byte for byte: neither case nor a trailing space is forgiven. The rejection echoes
  // the name unchanged, so the empty name gives "Command  not found" with two spaces.
  for (std::string name : {"Get_snapshot", "get_snapshot ", "GET_HUD_VIEW", "nope", ""}) {
    EXPECT_FALSE(dispatcher.find(name)) << name;
    EXPECT_EQ(call(bodies, name, "{}"), fail("Command " + name + " not found"));
  }
  EXPECT_TRUE(bodies.ran.empty());
}

// One call and the whole Outcome it must give. Success or failure of the expected value also
// decides whether the body must have run.
struct ArgCase {
  std::string command;
  std::string args;
  Outcome expected;  // the body's line, or the rejection text
};

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return invalid_args(command, key, reason);
}

TEST(CommandTable, ReadsEachArgumentInTableOrderWithTheReadersTexts) {
  // The key is present with a value of the wrong type, so this reaches the configuration's own
  // reader; the "{}" case further down stops earlier, at the missing key.
  const std::string no_config = "{\"config\": 1}";
  // Two kinds of rejection are kept apart. An integer outside 0 to 255, such as 300 or -1, is an
  // "invalid value", while a string "4" or the number 2.5 is an "invalid type", since neither is
  // converted to an integer.
  const std::vector<ArgCase> cases = {
      // The gain: absent and null read the current gain; the range of an 8-bit integer.
      {"touchpad_gain", R"({"address": "AA"})", json::Value("touchpad_gain AA none")},
      {"touchpad_gain", R"({"address": "AA", "gain": null})", json::Value("touchpad_gain AA none")},
      {"touchpad_gain", R"({"address": "AA", "gain": 0})", json::Value("touchpad_gain AA 0")},
      {"touchpad_gain", R"({"address": "AA", "gain": 255})", json::Value("touchpad_gain AA 255")},
      {"touchpad_gain", R"({"address": "AA", "gain": 300})",
       fail(invalid("touchpad_gain", "gain", "invalid value: integer `300`, expected u8"))},
      {"touchpad_gain", R"({"address": "AA", "gain": -1})",
       fail(invalid("touchpad_gain", "gain", "invalid value: integer `-1`, expected u8"))},
      {"touchpad_gain", R"({"address": "AA", "gain": "4"})",
       fail(invalid("touchpad_gain", "gain", "invalid type: string \"4\", expected u8"))},
      {"touchpad_gain", R"({"address": "AA", "gain": 2.5})",
       fail(invalid("touchpad_gain", "gain", "invalid type: floating point `2.5`, expected u8"))},
      // The address is read first: with both wrong, its text wins.
      {"touchpad_gain", R"({"gain": 300})",
       fail(invalid("touchpad_gain", "address", missing_key("touchpad_gain", "address")))},
      {"touchpad_gain", R"({"address": 7, "gain": 300})",
       fail(invalid("touchpad_gain", "address", "invalid type: integer `7`, expected a string"))},
      // Strings and booleans.
      {"copy_text", R"({"text": ""})", json::Value("copy_text ")},
      {"copy_text", R"({"text": null})",
       fail(invalid("copy_text", "text", "invalid type: null, expected a string"))},
      {"copy_text", R"({"Text": "x"})",
       fail(invalid("copy_text", "text", missing_key("copy_text", "text")))},
      {"test_voice_macro_utterance", R"({"utterance": "打开浏览器", "execute": false})",
       json::Value("test_voice_macro_utterance 打开浏览器 dry")},
      {"test_voice_macro_utterance", R"({"utterance": "x", "execute": "yes"})",
       fail(invalid("test_voice_macro_utterance", "execute",
                    "invalid type: string \"yes\", expected a boolean"))},
      {"test_voice_macro_utterance", R"({"execute": 1})",
       fail(invalid("test_voice_macro_utterance", "utterance",
                    missing_key("test_voice_macro_utterance", "utterance")))},
      {"start_ble_ota", R"({"firmwarePath": "/tmp/a.bin"})",
       json::Value("start_ble_ota /tmp/a.bin")},
      {"start_ble_ota", R"({"firmware_path": "/tmp/a.bin"})",
       fail(
           invalid("start_ble_ota", "firmwarePath", missing_key("start_ble_ota", "firmwarePath")))},
      {"execute_voice_macro", R"({"macroId": ["m"]})",
       fail(
           invalid("execute_voice_macro", "macroId", "invalid type: sequence, expected a string"))},
      {"check_firmware_update", R"({"product": "kestrival-mouse"})",
       json::Value("check_firmware_update kestrival-mouse")},
      {"start_cloud_firmware_update", "{}",
       fail(invalid("start_cloud_firmware_update", "product",
                    missing_key("start_cloud_firmware_update", "product")))},
      // The patch takes any value, null included, but must be there.
      {"patch_config", R"({"patch": {"theme_mode": "dark"}})",
       json::Value("patch_config {\"theme_mode\":\"dark\"}")},
      {"patch_config", R"({"patch": null})", json::Value("patch_config null")},
      {"patch_config", "{}",
       fail(invalid("patch_config", "patch", missing_key("patch_config", "patch")))},
      // The configuration must be a whole record, read by its own reader.
      {"update_config", no_config,
       fail(invalid("update_config", "config",
                    "invalid type: integer `1`, expected struct AppConfig"))},
      {"update_config", "{}",
       fail(invalid("update_config", "config", missing_key("update_config", "config")))},
      // Extra keys are ignored.
      {"get_snapshot", R"({"anything": 1})", json::Value("get_snapshot")},
      {"dismiss_hud", "{}", json::Value("dismiss_hud")},
  };
  for (const auto& c : cases) {
    // New bodies for each case, so the size checked below counts this call alone: 1 when the case
    // expects an answer, 0 when it expects a rejection.
    RecordingBodies bodies;
    EXPECT_EQ(call(bodies, c.command, c.args), c.expected) << c.command << " " << c.args;
    EXPECT_EQ(bodies.ran.size(), c.expected ? 1u : 0u) << c.command << " " << c.args;
  }
}

TEST(CommandTable, AWholeConfigurationReachesItsBody) {
  RecordingBodies bodies;
  auto config = core::config::AppConfig{};
  // The flag makes the recorded word "debug", so the expected line appears only if the value
  // survives being written to JSON, read back by the dispatcher and handed to the body.
  config.debug_mode = true;
  const std::string args =
      "{\"config\": " + core::config::to_json_text(config, json::Layout::Compact).value() + "}";
  EXPECT_EQ(call(bodies, "update_config", args), json::Value("update_config debug"));
}

TEST(CommandTable, ArgumentsThatAreNoObjectAreABytesPayloadNamingTheFirstKey) {
  // Each command with the first argument its row reads. touchpad_gain also takes a gain and
  // retranscribe_recording an autoPaste, but reading stops at the first key, so only that one is
  // named in the text.
  const std::vector<std::pair<std::string, std::string>> first_keys = {
      {"touchpad_gain", "address"},
      {"patch_config", "patch"},
      {"update_config", "config"},
      {"retranscribe_recording", "name"},
      {"copy_text", "text"}};
  for (const auto& [command, key] : first_keys)
    for (std::string_view payload : {"[1, 2]", "\"raw\"", "null"}) {
      RecordingBodies bodies;
      EXPECT_EQ(call(bodies, command, payload),
                fail(invalid(command, key, bytes_payload(command, key))))
          << command << " " << payload;
      EXPECT_TRUE(bodies.ran.empty());
    }
  // Without keys to read, a command does not look at its payload.
  RecordingBodies bodies;
  EXPECT_EQ(call(bodies, "connect_device", "[1]"), json::Value("connect_device"));
}

// Arguments that every row reads, so that each call gets past its arguments.
std::string arguments_of_every_row() {
  const std::string config =
      core::config::to_json_text(core::config::AppConfig{}, json::Layout::Compact).value();
  // One object serves all rows because keys a command does not read are ignored. The configuration
  // is spliced in as JSON text, and the last brace closes the outer object. A new row that reads
  // another required key needs that key added here, or its body will not run and the guard test
  // below fails.
  return R"({"address": "AA", "gain": null, "patch": {}, "name": "a.wav", "autoPaste": true,
             "text": "t", "firmwarePath": "f.bin", "macroId": "m", "utterance": "u",
             "execute": false, "product": "p", "config": )" +
         config + "}";
}

// Every row that declares the guard is refused outside debug mode before its body, and runs in
// it; no other row consults the guard.
TEST(CommandTable, TheTableGuardsEveryDebugOnlyRow) {
  const std::string args = arguments_of_every_row();
  for (const auto& info : command_table()) {
    SCOPED_TRACE(info.name);
    for (const bool debug : {false, true}) {
      RecordingBodies bodies;
      bodies.debug = debug;
      const auto outcome = call(bodies, std::string(info.name), args);
      // The one combination that must be stopped: a debug-only row with debug mode off. The other
      // three combinations must run the body exactly once.
      const bool refused = info.debug_only && !debug;
      if (refused) {
        EXPECT_EQ(outcome, fail(std::string(debug_history_only)));
      }
      EXPECT_EQ(bodies.ran.size(), refused ? 0u : 1u);
      // The guard is asked once per call on a debug-only row, whether it then refuses or lets the
      // call through.
      EXPECT_EQ(bodies.guard_checks, info.debug_only ? 1 : 0);
    }
  }
}

// Debug mode is off for every case in the list, so a call with a missing argument has two reasons
// to be refused. The argument's text must win: delete_recording with "{}" reports the missing
// name, not the debug refusal.
TEST(CommandTable, TheDebugGuardRunsAfterTheArguments) {
  struct GuardCase {
    std::string command;
    std::string args;
    Outcome without_debug;
  };
  const std::vector<GuardCase> cases = {
      {"delete_recording", R"({"name": "a.wav"})", fail(std::string(debug_history_only))},
      {"delete_recording", "{}",
       fail(invalid("delete_recording", "name", missing_key("delete_recording", "name")))},
      {"retranscribe_recording", R"({"name": "a.wav", "autoPaste": true})",
       fail(std::string(debug_history_only))},
      {"retranscribe_recording", R"({"name": "a.wav"})",
       fail(invalid("retranscribe_recording", "autoPaste",
                    missing_key("retranscribe_recording", "autoPaste")))},
  };
  for (const auto& c : cases) {
    RecordingBodies bodies;
    bodies.debug = false;
    EXPECT_EQ(call(bodies, c.command, c.args), c.without_debug) << c.command << " " << c.args;
    EXPECT_TRUE(bodies.ran.empty()) << c.command;
    // A rejected argument never reaches the guard.
    const bool args_ok = c.without_debug == fail(std::string(debug_history_only));
    EXPECT_EQ(bodies.guard_checks, args_ok ? 1 : 0) << c.command << " " << c.args;
  }
  // The bodies default to debug mode on, so the same command now passes the guard, and autoPaste
  // false shows up as "keep".
  RecordingBodies bodies;
  EXPECT_EQ(call(bodies, "retranscribe_recording", R"({"name": "a.wav", "autoPaste": false})"),
            json::Value("retranscribe_recording a.wav keep"));
}

TEST(CommandTable, OnlyTheCommandsWithoutEngineRunBeforeTheStateIsRegistered) {
  const std::vector<std::string_view> stateless = {"wechat_audio_output",
                                                   "open_wechat_driver_page",
                                                   "copy_text",
                                                   "open_accessibility_settings",
                                                   "open_input_monitoring_settings",
                                                   "install_wechat_audio_driver"};
  for (const auto& info : command_table()) {
    RecordingBodies bodies;
    bodies.state = false;
    // Only "text" is given, which copy_text needs. Commands such as touchpad_gain lack their
    // arguments here and are still expected to fail with the state text, so this also pins the
    // order: state is checked before arguments are read.
    const auto outcome = call(bodies, std::string(info.name), R"({"text": "t"})");
    const bool needs_none =
        std::find(stateless.begin(), stateless.end(), info.name) != stateless.end();
    // Ties the table's reads_state flag to the list above in both directions, so a row cannot
    // change its flag without the list changing too.
    EXPECT_EQ(!info.reads_state, needs_none) << info.name;
    if (needs_none)
      EXPECT_TRUE(outcome) << info.name;
    else
      EXPECT_EQ(outcome, fail(state_not_managed(info.name))) << info.name;
  }
}

TEST(CommandTable, AnAnswerAskedAsTextIsTheTreesAnswerWrittenWithTheSameChecks) {
  // get_hud_view writes its answer straight as text; the others are run and then written.
  const char* names[] = {"get_hud_view", "get_snapshot", "copy_text", "list_recordings", "Nope"};
  // The names cover a body that writes text itself, bodies that answer a tree, one that runs
  // without state and one name that is not in the table. With state off, copy_text still has to
  // succeed both ways.
  for (const char* name : names) {
    for (const bool state : {true, false}) {
      SCOPED_TRACE(std::string(name) + (state ? " with state" : " without state"));
      RecordingBodies bodies;
      bodies.state = state;
      Dispatcher dispatcher(bodies);
      // This variable hides the helper function of the same name for the rest of the block. Both
      // forms are run from the same Call on one dispatcher, so only the way of answering differs.
      const Call call{name, testkit::json_value(R"({"text": "t"})"), "main"};
      const auto tree = dispatcher.run(call);
      const auto text = dispatcher.run_written(call);
      // This has to be an ASSERT: the lines below dereference text or read its error according to
      // what tree holds, which is valid only when both agree.
      ASSERT_EQ(text.has_value(), tree.has_value()) << (tree ? "" : tree.error());
      if (tree)
        EXPECT_EQ(*text, json::to_string(*tree));
      else
        EXPECT_EQ(text.error(), tree.error());
      // Both runs record into the same bodies, hence 2 when the command is accepted. A refused
      // command must leave nothing behind from either run.
      EXPECT_EQ(bodies.ran.size(), tree ? 2U : 0U) << "each body ran once per call";
    }
  }
}

}  // namespace
}  // namespace kestrival::shell::commands
