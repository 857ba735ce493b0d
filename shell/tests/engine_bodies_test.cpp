// The client's command bodies through the command table, over an engine assembled on fakes and
// the fake desktop: answers in their JSON forms and each body's own rejection texts.
#include "kestrival/shell/engine_bodies.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "desktop_fixture.hpp"
#include "engine_lifetime.hpp"
#include "engine_state_seam.hpp"
#include "fake_host.hpp"
#include "kestrival/core/engine.hpp"
#include "kestrival/core/engine/stream/retranscribe.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/platform/audio_out/fake.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/json_build.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::shell {
namespace {

using core::engine::KestrivalEngine;

// Every test gets its own engine, folder and fakes. The constructor wires them, `call` sends a
// command through the dispatcher as a window would, and the tests then look at the answer, the
// fakes or the engine's snapshot.
class EngineBodiesTest : public testing::Test {
 protected:
  EngineBodiesTest() {
    auto setup =
        testing_support::engine_setup_in(dir.path(), pool, ime_sources, keyboard, clipboard);
    // The engine reads time from this manual clock, so a test decides how much of it passes
    // between two calls. The bodies' own context, set up further down, runs on the system clock.
    setup.clock = &clock;
    // Without this the engine could start connecting by itself; the snapshot test expects it to be
    // disconnected.
    setup.config.auto_connect_on_launch = false;
    engine.emplace(KestrivalEngine::assemble(std::move(setup)).engine);
    host.add_window("main", {.visible = true});
    host.add_window("hud", {});

    ShellPorts ports;
    ports.host = &host;
    ports.clipboard = &clipboard;
    ports.keyboard = &keyboard;
    ports.audio_out = audio;
    ports.pool = pool.get();
    // The self-update test relies on this section: it expects the refusal for a missing
    // verification key.
    ports.updater_section = updater::shipped_updater_section();
    bodies.emplace(sync::Context(sync::system_clock()), std::move(ports));
    // The bodies work on this engine, so it is registered before a test can make its first call.
    bodies->register_state(*engine);
  }
  ~EngineBodiesTest() override {
    // The engine is torn down while the ports, the pool and the main thread's runner are all still
    // alive; the members go after this body has ended.
    teardown(*engine);
    // A main-thread job of a call that gave up waiting reads the input sources: none runs once
    // they go.
    main_thread.stop();
  }

  Outcome call(std::string command, std::string_view args = "{}") {
    // The dispatcher holds nothing a test needs afterwards, so each call makes its own; what lasts
    // between calls lives in `bodies` and `engine`. The last field of the call names the window it
    // comes from.
    commands::Dispatcher dispatcher(*bodies);
    return dispatcher.run(Call{std::move(command), testkit::json_value(args), "main"});
  }
  // A configuration change as the settings page sends it.
  void patch_config(std::string_view patch) {
    // Doubled braces are literal ones to fmt: the patch `{"debug_mode": true}` is sent as
    // `{"patch": {"debug_mode": true}}`.
    const auto patched = call("patch_config", fmt::format(R"({{"patch": {}}})", patch));
    // A failed ASSERT returns from this helper alone; the test that called it runs on, already
    // marked as failed.
    ASSERT_TRUE(patched) << patched.error();
  }
  // A recording of `frames` frames of a quiet sweep, held open: the HUD shows it, its level
  // between silence and full scale.
  void record(std::size_t frames) {
    // No stop packet follows, which is what leaves the recording open. The frames below carry the
    // same 1 as this start, and their sequence numbers run from 0 without a gap.
    engine->handle_audio_packet(testkit::audio_start_packet(1));
    const auto lc3 = testkit::encode_lc3_frames(testkit::sweep_signal(300, 900, frames, 1000));
    for (std::uint32_t seq = 0; seq < lc3.size(); ++seq)
      engine->handle_audio_packet(testkit::audio_packet(testkit::kAudioFrame, 1, seq, lc3[seq]));
  }

  // The ports, the input sources and the host come before the pool, so they outlive its jobs:
  // the pool runs the jobs still queued (an input method refresh among them) as it goes.
  sync::ManualClock clock;
  testkit::TempDir dir;
  testkit::MainThreadRunner main_thread;
  platform::FakeInputSources input_sources_port;
  // Shared with the engine's set-up. Its work is posted to `main_thread`, which is therefore
  // declared before it.
  std::shared_ptr<const input::ime::ImeInputSources> ime_sources =
      std::make_shared<input::ime::ImeInputSources>(input_sources_port,
                                                    main_thread.main().poster());
  platform::RecordingKeyboard keyboard{clock};
  platform::InMemoryClipboard clipboard;
  std::shared_ptr<platform::audio_out::FakeHost> audio =
      std::make_shared<platform::audio_out::FakeHost>();
  FakeHost host;
  // Members are destroyed in reverse order, so `bodies` and `engine` go before this pointer, and
  // the ports above it go later. Moving the pool above the ports would let a queued job touch a
  // port that is gone.
  std::shared_ptr<sync::BlockingPool> pool{sync::BlockingPool::start(2, "bodies-pool").value()};
  // Optional because it is assembled in the constructor's body, once the set-up has been filled
  // in. `bodies` is declared after it and so is destroyed first.
  std::optional<KestrivalEngine> engine;
  std::optional<EngineBodies> bodies;
};

TEST_F(EngineBodiesTest, TheReadCommandsAnswerTheSnapshotAndTheHudViewPair) {
  auto snapshot = call("get_snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(*snapshot, json::to_value(engine->snapshot()));
  EXPECT_EQ(*snapshot->find("connection_status"), json::Value("disconnected"));

  const auto hud = json::to_value(core::engine::HudState{});
  // The answer is an array of two: the HUD state, then the theme mode, which is "system" until a
  // patch changes it.
  EXPECT_EQ(call("get_hud_view"), json::Value(json::Value::Array{hud, json::Value("system")}));
  patch_config(R"({"theme_mode": "dark"})");
  // With no frames asked for, the start packet is what brings the HUD to its recording phase.
  record(0);
  auto view = call("get_hud_view");
  // `value_or(nullptr)` lets the failure message print a JSON null when the call was rejected,
  // where reading the value would not be valid.
  ASSERT_TRUE(view && view->is_array()) << json::to_text(view.value_or(nullptr));
  EXPECT_EQ(*view->get_array()->at(0).find("phase"), json::Value("recording"));
  EXPECT_EQ(view->get_array()->at(1), json::Value("dark"));
}

TEST_F(EngineBodiesTest, TheHudViewAskedAsTextIsItsTreeWritten) {
  // A recording's HUD: its levels and waveform are single-precision, its note the engine's text.
  patch_config(R"({"theme_mode": "light"})");
  // Frames are needed here, unlike in the test above: the level has to move off zero.
  record(12);
  const auto hud = engine->snapshot().hud;
  ASSERT_EQ(hud.phase, core::engine::HudPhase::Recording);
  // A level strictly between 0 and 1 makes the digit check below more likely to tell the two
  // widths apart. For example, 0.1f is written as 0.1 in single precision but as
  // 0.10000000149011612 once widened to a double, while 0 and 1 look the same either way.
  ASSERT_GT(hud.level, 0.0f);
  ASSERT_LT(hud.level, 1.0f);
  commands::Dispatcher dispatcher(*bodies);
  const Call call{"get_hud_view", json::Value::object(), "hud"};
  const auto text = dispatcher.run_written(call);
  const auto tree = dispatcher.run(call);
  ASSERT_TRUE(text && tree);
  // The written form must match the tree's serialisation byte for byte, so a caller can use either
  // one.
  EXPECT_EQ(*text, json::to_string(*tree));
  // Single-precision levels read back as the digits they were written with, not as doubles.
  EXPECT_NE(text->find(fmt::format(R"("level":{},"db":{},)", hud.level, hud.db)), std::string::npos)
      << *text;
  EXPECT_EQ(tree->get_array()->at(1), json::Value("light"));
}

TEST_F(EngineBodiesTest, TheHistoryCommandsNeedDebugModeAndThenTheirOwnChecks) {
  const auto folder = dir.path() / "recordings";
  const auto guard = fail(std::string(commands::debug_history_only));
  EXPECT_EQ(call("open_recordings_dir"), guard);
  EXPECT_EQ(call("retranscribe_recording", R"({"name": "kestrival-a.wav", "autoPaste": false})"),
            guard);
  // The refusal comes before any side effect: the folder has not been made and the opener has not
  // been asked.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(host.opened().empty());

  patch_config(R"({"debug_mode": true})");
  // A name that leaves the folder is refused for its form. The next call has a well-formed name
  // and gets past that check, to be refused because no such recording exists.
  EXPECT_EQ(call("retranscribe_recording", R"({"name": "../x.wav", "autoPaste": false})"),
            fail(std::string(core::engine::kNotAFinishedRecording)));
  EXPECT_EQ(call("retranscribe_recording", R"({"name": "kestrival-a.wav", "autoPaste": true})"),
            fail(std::string(core::engine::kRecordingNotFound)));

  // The folder is made when missing, then opened.
  EXPECT_EQ(call("open_recordings_dir"), json::Value(nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(host.opened(), std::vector<std::string>{folder.string()});
  // From here the fake desktop's opener fails, and its own reason, "open failed", is put after the
  // body's text.
  host.fail_on("open");
  EXPECT_EQ(call("open_recordings_dir"), fail(std::string("打开录音目录失败: open failed")));
}

TEST_F(EngineBodiesTest, TheRecordingsListAndDeletionWorkOnTheFolderInDebugMode) {
  const auto folder = dir.path() / "recordings";
  std::filesystem::create_directories(folder);
  // A real WAV file, since the listing reads its length: it must come out below as complete and
  // 1.0 seconds long.
  testkit::write_wav(folder / "kestrival-a.wav", testkit::square_wave(16000, 1000));
  const auto guard = fail(std::string(commands::debug_history_only));
  EXPECT_EQ(call("list_recordings"), guard);
  EXPECT_EQ(call("delete_recording", R"({"name": "kestrival-a.wav"})"), guard);

  patch_config(R"({"debug_mode": true})");
  auto listed = call("list_recordings");
  ASSERT_TRUE(listed && listed->is_array()) << json::to_text(listed.value_or(nullptr));
  ASSERT_EQ(listed->get_array()->size(), 1u);
  const auto& item = listed->get_array()->at(0);
  EXPECT_EQ(*item.find("name"), json::Value("kestrival-a.wav"));
  EXPECT_EQ(*item.find("complete"), json::Value(true));
  // A missing or non-numeric length becomes 0 and fails the comparison instead of being read as a
  // value.
  EXPECT_EQ(item.find("seconds")->get_f64().value_or(0), 1.0);

  // Refused although a file of that name does lie in the folder: the path part in front is enough.
  // The file must still be there afterwards, so that the next deletion proves the plain name
  // works.
  EXPECT_EQ(call("delete_recording", R"({"name": "../kestrival-a.wav"})"),
            fail(std::string("非法文件名")));
  EXPECT_TRUE(std::filesystem::exists(folder / "kestrival-a.wav"));
  EXPECT_EQ(call("delete_recording", R"({"name": "kestrival-a.wav"})"), json::Value(nullptr));
  EXPECT_FALSE(std::filesystem::exists(folder / "kestrival-a.wav"));
  // An emptied folder lists as an empty array, not as null or an error.
  EXPECT_EQ(call("list_recordings"), json::Value(json::Value::Array{}));
}

// The system reads a path only up to its first NUL: a name that holds one must not reach the
// recording named by the part before it.
TEST_F(EngineBodiesTest, ARecordingNameWithANulIsRefusedByEveryCommandThatTakesOne) {
  const auto folder = dir.path() / "recordings";
  std::filesystem::create_directories(folder);
  const auto wav = folder / "kestrival-a.wav";
  testkit::write_wav(wav, testkit::square_wave(16000, 1000));
  patch_config(R"({"debug_mode": true})");
  struct Case {
    std::string command;
    std::string args;
    std::string refusal;
  };
  const Case cases[] = {
      {"retranscribe_recording", R"({"name": "kestrival-a.wav\u0000.wav", "autoPaste": true})",
       std::string(core::engine::kRecordingNotFound)},
      {"delete_recording", R"({"name": "kestrival-a.wav\u0000.wav"})", "非法文件名"},
      {"delete_recording", R"({"name": "kestrival-a.wav\u0000"})", "非法文件名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), fail(c.refusal));
    // The cases share one file, so a deletion that went through would also spoil the cases after
    // it.
    EXPECT_TRUE(std::filesystem::exists(wav));
    auto listed = call("list_recordings");
    ASSERT_TRUE(listed && listed->is_array() && listed->get_array()->size() == 1);
    // Not queued: the listing shows the transcript the recording had.
    EXPECT_EQ(*listed->get_array()->at(0).find("transcript")->find("status"),
              json::Value("not_started"));
  }
}

TEST_F(EngineBodiesTest, ASecondModelDownloadWhileOneRunsIsRefusedAtOnce) {
  // Stands in for a running download by holding the engine's own download lock. `running` keeps it
  // until the test ends, so the command finds it taken and has to answer at once, not wait.
  auto running = parts(*engine).model_download_lock->try_lock();
  ASSERT_TRUE(running);
  EXPECT_EQ(call("download_local_model"), fail(std::string("离线模型正在下载中，请勿重复触发")));
}

TEST_F(EngineBodiesTest, TheClipboardTakesTheTextOrRejectsWithItsOwnText) {
  EXPECT_EQ(call("copy_text", R"({"text": ""})"), json::Value(nullptr));
  EXPECT_EQ(clipboard.content(), "");
  EXPECT_EQ(call("copy_text", R"({"text": "你好"})"), json::Value(nullptr));
  EXPECT_EQ(clipboard.content(), "你好");
  // The port's reason, "no display", must reach the caller behind the body's own prefix.
  clipboard.fail_with("no display");
  EXPECT_EQ(call("copy_text", R"({"text": "x"})"),
            fail(std::string("clipboard unavailable: no display")));
}

TEST_F(EngineBodiesTest, TheSettingsLinksAndTheDriverPageGoToTheOpener) {
  EXPECT_EQ(call("open_input_monitoring_settings"), json::Value(nullptr));
  EXPECT_EQ(call("open_wechat_driver_page"), json::Value(nullptr));
  // The whole list is compared, so each command opened exactly one target, in the order of the
  // calls.
  EXPECT_EQ(host.opened(), (std::vector<std::string>{std::string(input_monitoring_settings_link),
                                                     audio_driver::DriverSettings{}.page_url}));
  // Already trusted: no prompt, and the answer is null.
  EXPECT_EQ(call("open_accessibility_settings"), json::Value(nullptr));
  host.fail_on("open");
  EXPECT_EQ(call("open_input_monitoring_settings"),
            fail(std::string("打开系统设置失败: open failed")));
  // This body passes the opener's error on as it is, while the settings link above puts its own
  // text before it.
  EXPECT_EQ(call("open_wechat_driver_page"), fail(std::string("open failed")));
}

TEST_F(EngineBodiesTest, TheWechatOutputIsTheVirtualDeviceOrTheInstallHint) {
  // No output device has been added yet, so the answer is the hint to install one.
  EXPECT_EQ(
      call("wechat_audio_output"),
      fail(std::string("未检测到 BlackHole 2ch，请安装后将微信输入法的麦克风设为 BlackHole 2ch")));
  // The bodies hold the same fake audio host, so a device added now is visible to them. The second
  // call finds it, which shows that the first call's failure was not remembered.
  audio->add(std::make_shared<platform::audio_out::FakeDevice>(
      "BlackHole 2ch", platform::audio_out::OutputConfig{}));
  EXPECT_EQ(call("wechat_audio_output"), json::Value("BlackHole 2ch"));
}

TEST_F(EngineBodiesTest, SelfUpdateRefusesBeforeAnyRequestWithoutABaseOrAKey) {
  // A base of spaces alone counts as none.
  patch_config(R"({"cloud_base_url": "  "})");
  const auto no_base =
      fail(std::string("尚未配置更新服务地址：请在设置中填写云服务地址后再检查更新"));
  EXPECT_EQ(call("check_app_update"), no_base);
  // A base that nothing listens on: refused for the missing key, before any connection.
  patch_config(R"({"cloud_base_url": "https://127.0.0.1:9"})");
  EXPECT_EQ(call("check_app_update"), fail(std::string("此客户端构建尚未配置更新验签公钥")));
  EXPECT_EQ(call("install_app_update"), fail(std::string("此客户端构建尚未配置更新验签公钥")));
}

TEST_F(EngineBodiesTest, TheEngineOperationsAnswerInTheirJsonFormsOrWithTheEnginesTexts) {
  struct Case {
    std::string command;
    std::string args;
    std::function<void(const Outcome&)> check;
  };
  // The returned check holds its own copy of the text, because the parameter is gone by the time
  // the check runs.
  const auto rejects = [](std::string text) {
    return [text](const Outcome& got) { EXPECT_EQ(got, fail(text)); };
  };
  // The cases run in order on one engine, so an accepted change is still there for the later ones.
  // Of the two gain calls, the one without a gain is refused because no mouse is connected. The
  // one with gain 0 is refused for its range, 0.5 to 4, though no mouse is connected there either:
  // the range is checked first.
  const std::vector<Case> cases = {
      {"patch_config", R"({"patch": {"theme_mode": "dark"}})",
       [](const Outcome& got) {
         ASSERT_TRUE(got) << got.error();
         EXPECT_EQ(*got->find("config")->find("theme_mode"), json::Value("dark"));
       }},
      {"patch_config", R"({"patch": {"nope": 1}})", rejects("未知配置字段 nope")},
      {"clear_logs", "{}",
       [](const Outcome& got) {
         ASSERT_TRUE(got);
         const auto& logs = *got->find("logs")->get_array();
         // The log is not empty after clearing: it holds one entry, the note that it was cleared.
         ASSERT_EQ(logs.size(), 1u);
         EXPECT_EQ(*logs[0].find("message"), json::Value("运行日志已清空"));
       }},
      {"touchpad_gain", R"({"address": "AA:BB"})", rejects("请先连接鼠标")},
      {"touchpad_gain", R"({"address": "AA:BB", "gain": 0})",
       rejects("指针倍率须在 0.5× 至 4× 之间")},
      {"execute_voice_macro", R"({"macroId": "none-such"})", rejects("未找到语音宏: none-such")},
      {"dismiss_hud", "{}", [](const Outcome& got) { EXPECT_EQ(got, json::Value(nullptr)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    c.check(call(c.command, c.args));
  }
  // The rejected patch changed nothing; the accepted one stays.
  EXPECT_EQ(engine->snapshot().config.theme_mode, core::config::ThemeMode::Dark);

  patch_config(R"({"voice_macros_enabled": false})");
  // With the macros switched off, the test command still succeeds: the reason comes as the
  // answer's message, not as a rejection. `execute` is true, yet nothing is matched or run.
  auto tested =
      call("test_voice_macro_utterance", R"({"utterance": "打开浏览器", "execute": true})");
  ASSERT_TRUE(tested) << tested.error();
  // Comparing the text, not the tree, also fixes the order of the keys and that absent values are
  // written as null.
  EXPECT_EQ(json::to_text(*tested),
            R"({"matched":false,"executed":false,"macro_id":null,"macro_name":null,)"
            R"("matched_trigger":null,"resolved_steps":[],"message":"语音宏总开关当前已关闭"})");
}

TEST_F(EngineBodiesTest, DismissingTheHudHidesItsWindowAtOnce) {
  (void)host.windows().show("hud");
  EXPECT_EQ(call("dismiss_hud"), json::Value(nullptr));
  // Checked straight after the call without waiting, so the window has to be hidden before the
  // command answers.
  EXPECT_FALSE(host.window("hud").visible);
  EXPECT_EQ(engine->snapshot().hud.phase, core::engine::HudPhase::Idle);
}

TEST_F(EngineBodiesTest, ASnapshotProbesAgainOnlyAfterMoreThanOneAndAHalfSeconds) {
  // A probe reads the keyboard's trust afresh; the engine starts with it not granted.
  const auto granted = [&] {
    // Goes through the command, not `engine->snapshot()`, because the command is what decides
    // whether to probe again. A rejected call is reported and counts as not granted.
    const auto snapshot = call("get_snapshot");
    EXPECT_TRUE(snapshot) << snapshot.error();
    return snapshot &&
           *snapshot->find("permissions")->find("accessibility_granted") == json::Value(true);
  };
  EXPECT_TRUE(granted());  // the start's probe time lies 60 s back
  // The trust is withdrawn now, but the engine cannot know it until its next probe.
  keyboard.set_trusted(false);
  // Exactly 1500 ms after the last probe is not yet more than the limit, so the old answer stands.
  // One more millisecond makes it 1501, and the next snapshot sees the withdrawn trust.
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_TRUE(granted());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(granted());
}

TEST_F(EngineBodiesTest, TheCloudFirmwareUpdateNeedsAServiceAddressBeforeAnythingElse) {
  patch_config(R"({"cloud_base_url": ""})");
  // Subscribed after the patch, so that an event from the patch itself is not mistaken for one
  // from the update.
  auto events = engine->subscribe();
  EXPECT_EQ(call("start_cloud_firmware_update", R"({"product": "mouse_fw"})"),
            fail(std::string("尚未配置更新服务地址：请在设置中填写云服务地址后再检查更新")));
  // No status event went out.
  EXPECT_FALSE(events.try_recv().has_value());
}

TEST_F(EngineBodiesTest, TheFirmwareCheckNeedsAServiceAddressBeforeTheProductOrAnyRequest) {
  struct Case {
    std::string base;
    std::string product;
  };
  // The third case has both a blank address and an unknown product. It must get the text about the
  // address, which shows that the address is checked first.
  const std::vector<Case> cases = {
      {"", "mouse_fw"},
      {"   ", "mouse_fw"},
      {"", "nope"},
      {"https://update.example.com", "mouse_fw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("base '" + c.base + "', product " + c.product);
    patch_config(fmt::format(R"({{"cloud_base_url": "{}"}})", c.base));
    // A new subscription for each case, taken after its patch, sees events from that case's check
    // alone.
    auto events = engine->subscribe();
    EXPECT_EQ(call("check_firmware_update", R"({"product": ")" + c.product + R"("})"),
              fail(std::string("尚未配置更新服务地址：请在设置中填写云服务地址后再检查更新")));
    // No status went out: the check never started.
    EXPECT_FALSE(events.try_recv().has_value());
  }
}

TEST_F(EngineBodiesTest, AFirmwareFileThatIsNotThereIsRefusedWithItsText) {
  // The folder is new for this test and nothing has written `none.bin` into it, so the path is
  // valid in form but leads to no file.
  const auto outcome =
      call("start_ble_ota", "{\"firmwarePath\": \"" + (dir.path() / "none.bin").string() + "\"}");
  // Ends the test if the call succeeded, since reading `error()` of a successful outcome is not
  // valid. The wording of the refusal is left open; it just must not be empty.
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().empty());
}

}  // namespace
}  // namespace kestrival::shell
