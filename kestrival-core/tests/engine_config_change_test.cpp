// Configuration changes on a running engine: what each change restarts, patches refused with
// the file untouched, a file that cannot be written, and changes made at once.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine_fixture.hpp"
#include "kestrival/core/engine/control/commands.hpp"
#include "kestrival/core/engine/control/config_commit.hpp"
#include "kestrival/core/engine/control/connection.hpp"
#include "kestrival/platform/hid/scripted_fake.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/file_text.hpp"
#include "kestrival/testkit/json_build.hpp"
#include "kestrival/testkit/log_capture.hpp"
#include "kestrival/testkit/speech_double.hpp"

namespace kestrival::core::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;
using testkit::json_object;

// The tests run against a real engine whose warm-ups all fail, because the model folder is
// missing, so each warm-up leaves a countable line in the captured log. HomeFirst stands before
// EngineFixture because bases are constructed in the order listed, and the home has to exist
// before the engine fixture begins.
class engine_config_change : public testing::HomeFirst, public EngineFixture {
 protected:
  void SetUp() override {
    auto setup = default_setup();
    setup.ports.hid = &hid;
    // Nothing creates this folder. A warm-up therefore ends quickly with a warning, and warmups()
    // counts those warnings.
    setup.config.asr.model_dir = dir / "no-model";
    build(std::move(setup));
  }

  // The warm-ups that ended: each fails on the missing model and says so.
  std::size_t warmups() { return log.lines_with("SenseVoice warmup").size(); }
  // Every warm-up ran to its end (its snapshot sent): an ended one is no longer listed.
  bool warmups_done() {
    // The mutex is taken again for each poll and released in between, so a finishing task can
    // leave the list while the test waits.
    return testkit::eventually([this] {
      std::lock_guard lock(parts(*engine).runtime->tasks_mutex);
      return std::none_of(parts(*engine).runtime->tasks.begin(),
                          parts(*engine).runtime->tasks.end(),
                          [](const sync::Task& t) { return t.name() == "model-warmup"; });
    });
  }
  // The monitor counts as running while it holds a handle, which is read under the monitor's own
  // mutex because it can change on another thread.
  bool monitor_running() {
    std::lock_guard lock(parts(*engine).hid_monitor->mutex);
    return parts(*engine).hid_monitor->handle.has_value();
  }
  // A session task that ends at its stop.
  void install_session() {
    auto [stop_tx, stop_rx] = sync::watch::channel(false);
    auto task = sync::Task::spawn("session", engine->context(),
                                  [stop = std::move(stop_rx)](const sync::Context&) {});
    // The task, its stop sender and its number go in together, so the engine sees a complete
    // session. The number comes from last_transport_session, which is raised first, so it differs
    // from those of earlier sessions.
    with_state([&](EngineInner& s) {
      s.transport_task.emplace(std::move(*task));
      s.transport_stop.emplace(std::move(stop_tx));
      s.transport_session = ++s.last_transport_session;
      return 0;
    });
  }
  Result<AppSnapshot, std::string> patch(json::Value value) {
    return patch_config(*engine, ctx, std::move(value));
  }

  platform::hid::ScriptedHid hid;
  sync::Context ctx{sync::system_clock()};
  // The filter has to let warnings of the engine through, since warmups() finds the failed
  // warm-ups in this capture.
  testkit::LogCapture log{"kestrival_core::engine=warn"};
};

// Each row patches the same engine and compares what changed: the monitor, the number of warm-ups
// and the connection attempts.
TEST_F(engine_config_change, EachPatchRestartsWhatDependsOnTheChangedFields) {
  struct Case {
    const char* name;
    bool with_session;
    json::Value patch;
    bool monitor_after;
    std::size_t new_warmups;
    bool reconnects;
  };
  const auto local = json_object({{"asr", json_object({{"provider", "local_sense_voice"}})}});
  // The order of the rows matters, because settings carry over from row to row. With the local
  // provider chosen, a new thread count costs one warm-up. Once WeChat dictation is on, a new
  // model folder costs none, and switching WeChat off again brings the one that was held back. A
  // row inserted in between can change what later rows expect.
  Case cases[] = {
      {"theme", false, json_object({{"theme_mode", "dark"}}), false, 0, false},
      {"hud and injection", true,
       json_object({{"show_hud_on_record", false}, {"injection_mode", "clipboard_only"}}), false, 0,
       false},
      {"cloud settings", true, json_object({{"asr", json_object({{"cloud_model", "m"}})}}), false,
       0, false},
      {"debug on", false, json_object({{"debug_mode", true}}), true, 0, false},
      {"debug on again", false, json_object({{"debug_mode", true}}), true, 0, false},
      {"debug off", false, json_object({{"debug_mode", false}}), false, 0, false},
      {"local provider", false, local, false, 1, false},
      {"threads", false, json_object({{"asr", json_object({{"threads", 2}})}}), false, 1, false},
      {"WeChat on", false, json_object({{"wechat_dictation", true}}), false, 0, false},
      {"model folder with WeChat on", false,
       json_object({{"asr", json_object({{"model_dir", "/elsewhere"}})}}), false, 0, false},
      {"WeChat off", false, json_object({{"wechat_dictation", false}}), false, 1, false},
      {"address without a session", false, json_object({{"ble_address", "a"}}), false, 0, false},
      {"address with a session", true, json_object({{"ble_address", "b"}}), false, 0, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.with_session) install_session();
    // The captured log and the attempt counter keep growing over the rows, so each row is judged
    // by the difference from here.
    const auto warmups_before = warmups();
    const auto attempts_before = engine->snapshot().diagnostics.transport.connect_attempts;
    // Events left by the previous row's disconnect are thrown away, so that the snapshots counted
    // below come from this patch.
    drain_events();
    auto result = patch(c.patch);
    ASSERT_TRUE(result) << result.error();
    // A patch that reconnects may log the connecting line after the saved line, so for such a row
    // either one may be last.
    EXPECT_EQ(result->logs.back().message == "客户端配置已保存" ||
                  (c.reconnects && result->logs.back().message == "正在连接 Kestrival Mouse…"),
              true);
    EXPECT_EQ(monitor_running(), c.monitor_after);
    // The warm-up logs its failure from its own task. Counting before that task has ended could
    // miss the line.
    ASSERT_TRUE(warmups_done());
    EXPECT_EQ(warmups() - warmups_before, c.new_warmups);
    EXPECT_EQ(result->diagnostics.transport.connect_attempts - attempts_before,
              c.reconnects ? 1u : 0u);
    if (!c.reconnects && c.new_warmups == 0) {  // a warm-up emits its own snapshot later
      std::size_t snapshots = 0;
      for (auto& event : drain_events())
        snapshots += std::holds_alternative<CoreEvent::Snapshot>(event.value);
      EXPECT_EQ(snapshots, 1u);
    }
    EXPECT_EQ(result->config, engine->snapshot().config);
    // This ends the row's session, so the next row starts without one unless it installs its own.
    // The address rows depend on that: only the one with a session may reconnect.
    disconnect(*engine, ctx);
    ASSERT_TRUE(warmups_done());
  }
}

// The light theme is saved first, so there is a file to compare and a value that a wrongly applied
// "dark" would visibly replace.
TEST_F(engine_config_change, RefusedPatchesLeaveTheFileAndTheStateAlone) {
  ASSERT_TRUE(patch(json_object({{"theme_mode", "light"}})));
  const auto path = config::AppConfig::config_file_path();
  const auto saved = testkit::read_file(path);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(patch(json::Value(3)), fail(std::string("配置更改必须是对象")));
  // The patch mixes a valid key with an unknown one. It is refused as a whole: theme_mode stays
  // light although its own value was acceptable.
  EXPECT_EQ(patch(json_object({{"theme_mode", "dark"}, {"no_such_key", 1}})),
            fail(std::string("未知配置字段 no_such_key")));
  EXPECT_EQ(testkit::read_file(path), saved);
  EXPECT_EQ(engine->snapshot().config.theme_mode, config::ThemeMode::Light);
}

// A failed save must also leave the settings in memory unchanged and add no log line.
TEST_F(engine_config_change, AFileThatCannotBeWrittenKeepsTheOldSettings) {
  const auto folder = config::AppConfig::config_file_path().parent_path();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder.parent_path());
  // A regular file now occupies the path of the settings folder, so no file can be created beneath
  // it. This needs the old folder removed and its parent present, hence the two steps above.
  std::ofstream(folder) << "a file where the folder should be";
  const auto logs_before = engine->snapshot().logs.size();
  auto result = patch(json_object({{"theme_mode", "dark"}}));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  const auto s = engine->snapshot();
  EXPECT_EQ(s.config.theme_mode, config::ThemeMode::System);
  EXPECT_EQ(s.logs.size(), logs_before);
}

// Five threads change the settings at once: two toggle debug mode, two switch the theme and one
// resets the macros. Whatever the interleaving, the monitor, the state in memory and the file must
// agree at the end.
TEST_F(engine_config_change, ChangesMadeAtOnceAreAppliedOneAfterTheOther) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value, since the loop variable changes while the thread is already
    // running.
    writers.emplace_back([this, i] {
      for (int k = 0; k < 5; ++k) {
        // With k from 0 to 4, debug mode goes on, off, on, off, on, and the theme goes light,
        // dark, light, dark, light.
        EXPECT_TRUE(i % 2 == 0 ? patch(json_object({{"debug_mode", k % 2 == 0}}))
                               : patch(json_object({{"theme_mode", k % 2 ? "dark" : "light"}})));
      }
    });
  }
  writers.emplace_back([this] { (void)reset_default_macros(*engine, ctx); });
  for (auto& t : writers)
    t.join();
  const auto s = engine->snapshot();
  EXPECT_EQ(monitor_running(), s.config.debug_mode);
  auto on_disk =
      json::read_text<config::AppConfig>(testkit::read_file(config::AppConfig::config_file_path()));
  ASSERT_TRUE(on_disk);
  // This would fail if one change wrote the file last while another was the last to set the state.
  EXPECT_EQ(*on_disk, s.config);
}

TEST_F(engine_config_change, ResettingTheMacrosBringsBackTheBuiltInsSwitchedOn) {
  // All three macro fields are moved away from what the reset should give, so each check below can
  // only pass if the reset really set that field.
  ASSERT_TRUE(patch(json_object({{"voice_macros_enabled", false},
                                 {"macro_preset_version", 1},
                                 {"voice_macros", json::Value::Array{}}})));
  auto result = reset_default_macros(*engine, ctx);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->config.voice_macros_enabled);
  EXPECT_EQ(result->config.macro_preset_version, 3u);
  EXPECT_EQ(result->config.voice_macros, macros::default_voice_macros());
}

// The speech double sets the environment the worker starts with: before any engine thread.
struct HomeAndSpeechFirst {
  testkit::TempHome home;
  testkit::SpeechDouble speech;
};

// Here the model folder exists and the speech double answers the loads, so warm-ups can succeed.
// Each load is held until the gate file appears, which lets a test decide how long a warm-up stays
// running.
class engine_warmups : public HomeAndSpeechFirst, public EngineFixture {
 protected:
  void SetUp() override {
    const auto model = home.home() / "model";
    std::filesystem::create_directories(model);
    // The two files hold only placeholder text; they are there so that a warm-up gets as far as a
    // load.
    std::ofstream(model / "model.int8.onnx") << "onnx";
    std::ofstream(model / "tokens.txt") << "tokens";
    // Every load waits for the gate: the first warm-up is still running while the others come.
    speech.configure(json_object({{"load_gate", gate.string()}}));
    auto setup = default_setup();
    setup.config.asr = asr::AsrConfig::default_with_dirs(model, testkit::debian_python3());
    setup.config.asr.idle_unload_secs = 0;
    build(std::move(setup));
  }
  // The double records one call for each model load, and the list grows for the whole test.
  std::vector<json::Value> loads() const { return speech.calls("from_sense_voice"); }

  std::filesystem::path gate = home.home() / "gate";
  sync::Context ctx{sync::system_clock()};
};

// The first load runs with 1 thread and is held at the gate while nineteen changes, 2 to 20,
// arrive. Only two loads may result: the one with 1 and a single follow-up with 20.
TEST_F(engine_warmups, ChangesDuringAWarmUpCollapseIntoOneMoreWithTheLatestSettings) {
  ASSERT_TRUE(patch_config(*engine, ctx, json_object({{"asr", json_object({{"threads", 1}})}})));
  // The first load has to be under way before the next patch. Otherwise a later thread count could
  // take its place and the first recorded load would not show 1.
  ASSERT_TRUE(testkit::eventually([&] { return loads().size() == 1; }));
  for (int threads = 2; threads <= 20; ++threads) {
    ASSERT_TRUE(
        patch_config(*engine, ctx, json_object({{"asr", json_object({{"threads", threads}})}})));
  }
  std::ofstream(gate) << "open";
  ASSERT_TRUE(testkit::eventually([&] {
    std::lock_guard lock(parts(*engine).runtime->tasks_mutex);
    return std::none_of(parts(*engine).runtime->tasks.begin(), parts(*engine).runtime->tasks.end(),
                        [](const sync::Task& t) { return t.name() == "model-warmup"; });
  }));
  const auto started = loads();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(*started[0].find("kwargs")->find("num_threads"), json::Value(1));
  EXPECT_EQ(*started[1].find("kwargs")->find("num_threads"), json::Value(20));
  EXPECT_EQ(engine->snapshot().model_status.runtime_hint, "离线推理环境已验证");
}

// A warm-up queued behind a running one is withdrawn by a change that no longer wants the local
// model warm: the running one ends, and no worker starts after it.
TEST_F(engine_warmups, AChangeThatNoLongerWantsTheQueuedWarmUpWithdrawsIt) {
  const auto local = json_object({{"asr", json_object({{"provider", "local_sense_voice"}})}});
  struct Case {
    const char* name;
    json::Value unwanted;
    json::Value back;
  };
  const Case cases[] = {
      {"the cloud provider",
       json_object({{"asr", json_object({{"provider", "open_ai_compatible"}})}}), local},
      {"WeChat dictation", json_object({{"wechat_dictation", true}}),
       json_object({{"wechat_dictation", false}})},
  };
  const auto no_warmup_runs = [&] {
    return testkit::eventually([&] {
      std::lock_guard lock(parts(*engine).runtime->tasks_mutex);
      return std::none_of(parts(*engine).runtime->tasks.begin(),
                          parts(*engine).runtime->tasks.end(),
                          [](const sync::Task& t) { return t.name() == "model-warmup"; });
    });
  };
  // The counter rises at each use, so every patch really changes the field: the first case uses 1
  // and 2, the second 3 and 4.
  int threads = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left the gate open, so it is closed again. Removing a file that does not
    // exist is no error, which covers the first case.
    std::filesystem::remove(gate);
    const std::size_t before = loads().size();
    ASSERT_TRUE(
        patch_config(*engine, ctx, json_object({{"asr", json_object({{"threads", threads++}})}})));
    ASSERT_TRUE(testkit::eventually([&] { return loads().size() == before + 1; }));
    // The first warm-up is still held at the gate, so this change can only queue another behind
    // it.
    ASSERT_TRUE(
        patch_config(*engine, ctx, json_object({{"asr", json_object({{"threads", threads++}})}})));
    ASSERT_TRUE(patch_config(*engine, ctx, c.unwanted));
    std::ofstream(gate) << "open";
    ASSERT_TRUE(no_warmup_runs());
    EXPECT_EQ(loads().size(), before + 1);
    // Restoring the setting can start a warm-up of its own. The wait below lets it finish, so its
    // load does not slip into the next case's count.
    ASSERT_TRUE(patch_config(*engine, ctx, c.back));
    ASSERT_TRUE(no_warmup_runs());
  }
}

}  // namespace
}  // namespace kestrival::core::engine
