// Voice macros (SW2) from LC3 packets to executed steps: each outcome's log entry, HUD and hide
// delay.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_stream_fixture.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/core/engine/control/commands.hpp"
#include "kestrival/core/engine/flows/recordings.hpp"

namespace kestrival::core::engine {
namespace {

using platform::KeyEvent;
using platform::KeyEventType;
namespace key_flags = platform::key_flags;

// The error of a key press without the accessibility permission. Both the log entry and the HUD
// note of "a step fails" contain it.
constexpr std::string_view kNoAccess =
    "key simulation failed: 缺少 macOS 辅助功能权限（系统设置 → 隐私与安全性 → 辅助功能）";

TEST(MacroFlow, Outcomes) {
  struct Case {
    const char* name;
    std::string said;  // empty: the key is held in silence
    bool macros_enabled = true;
    bool trusted = true;
    LogLevel level;
    std::string message;
    HudPhase phase;
    std::string text, note;
    std::chrono::milliseconds hide;
  };
  const std::string failed = fmt::format("执行失败: {}", kNoAccess);
  const Case cases[] = {
      {"a chain of two macros runs", "复制然后粘贴", true, true, LogLevel::Success,
       "语音宏已执行 [复制 → 粘贴] ← 「复制然后粘贴」", HudPhase::Done, "复制 → 粘贴",
       "已执行 · 复制 → 粘贴", 1400ms},
      {"macros off", "复制", false, true, LogLevel::Warn, "语音宏已停用，已忽略 SW2 指令「复制」",
       HudPhase::Error, "复制", "语音宏已停用", 3500ms},
      {"no match", "今天天气很好", true, true, LogLevel::Warn,
       "未匹配到语音宏指令: 「今天天气很好」", HudPhase::Error, "今天天气很好",
       "未匹配宏: 今天天气很好", 3500ms},
      {"a step fails", "复制", true, false, LogLevel::Error,
       fmt::format("语音宏执行失败 [复制]: {}", kNoAccess), HudPhase::Error, "复制", failed,
       3500ms},
      {"silence", "", true, true, LogLevel::Info, "SW2 语音宏录音为静音，已忽略", HudPhase::Error,
       "", "未检测到语音指令", 3500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so the log, the posted keys and the prompt count hold nothing from
    // the case before.
    StreamRig rig;
    json::Value settings = json::Value::object();
    settings.set("text", json::Value(c.said));
    rig.speech.configure(settings);
    rig.config.voice_macros_enabled = c.macros_enabled;
    rig.keyboard->set_trusted(c.trusted);
    // The prompt is answered with yes in every case, yet the step without permission still fails:
    // the answer does not make that run's key presses go through.
    rig.keyboard->set_prompt_answer(std::optional<bool>(true));
    rig.start();
    // The 1 chooses the macro key; the dictation in the next test presses with 0. The number 0x2a
    // ties the press, the speech and the release to one recording.
    rig.press(0x2a, 1);
    rig.speak(0x2a, 20, !c.said.empty());
    // The manual clock moves only when it is advanced, so the first key combination must carry
    // exactly this time.
    const auto t0 = rig.manual->now();
    rig.release(0x2a);
    if (c.phase == HudPhase::Done) {
      // cmd+c, then the chain's 50 ms pause, then cmd+v.
      ASSERT_TRUE(testkit::eventually([&] { return rig.keyboard->posted().size() == 4; }));
      // The macro has to be waiting for its deadline before the clock moves. Were the clock
      // advanced first, the pause would start 50 ms late and nothing would end it.
      ASSERT_TRUE(rig.manual->wait_for_deadline(rig.manual->now() + 50ms));
      rig.manual->advance(50ms);
      ASSERT_TRUE(testkit::eventually([&] { return rig.keyboard->posted().size() == 8; }));
    }
    auto hud = rig.hud_phase(c.phase);
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->mode, HudMode::Macro);
    EXPECT_EQ(hud->text, c.text);
    EXPECT_EQ(hud->note, SharedText(c.note));
    rig.expect_hidden_after(c.hide);

    rig.read([&](const EngineInner& s) {
      // The outcome must be the newest entry; anything logged after it would fail the case.
      const LogEntry& last = s.logs[s.logs.size() - 1];
      EXPECT_EQ(last.level, c.level);
      // Compared as a prefix, so the entry may go on after the expected text.
      EXPECT_EQ(last.message.substr(0, c.message.size()), c.message);
      EXPECT_EQ(s.asr_diagnostics.last_injection_method, "VoiceMacro (SW2)");
      EXPECT_EQ(s.asr_diagnostics.last_injection_note, c.note);
      return 0;
    });
    const auto posted = rig.keyboard->posted();
    if (c.phase == HudPhase::Done) {
      const std::uint64_t cmd = key_flags::command;
      // Command (55) goes down before the letter and up after it, and its own release carries no
      // flags. In macOS key codes 8 is C and 9 is V, so the second combination differs only in its
      // two letter events.
      const std::vector<KeyEvent> combo_c{{KeyEventType::KeyDown, 55, cmd, {}},
                                          {KeyEventType::KeyDown, 8, cmd, {}},
                                          {KeyEventType::KeyUp, 8, cmd, {}},
                                          {KeyEventType::KeyUp, 55, 0, {}}};
      std::vector<KeyEvent> combo_v = combo_c;
      combo_v[1].key_code = combo_v[2].key_code = 9;
      std::vector<KeyEvent> expected = combo_c;
      expected.insert(expected.end(), combo_v.begin(), combo_v.end());
      EXPECT_EQ(rig.keyboard->posted_events(), expected);
      // Event 3 ends cmd+c and event 4 begins cmd+v, so the pause lies between the combinations
      // and lasts exactly 50 ms.
      EXPECT_EQ(posted[3].at, t0);
      EXPECT_EQ(posted[4].at, t0 + 50ms);
    } else {
      // The failed step is included: not even a lone key-down may be posted.
      EXPECT_TRUE(posted.empty());
    }
    EXPECT_EQ(rig.keyboard->prompts(), c.trusted ? 0u : 1u);
  }
}

// A macro holds its pool worker for as long as its delays last. With more macros running than
// the pool starts with, a dictation made meanwhile is delivered and the recordings are listed,
// and each macro ends once its delay has passed.
TEST(MacroFlow, MoreLongMacrosThanThePoolStartsWithKeepNoDeliveryOrListingWaiting) {
  StreamRig rig;
  json::Value settings = json::Value::object();
  settings.set("text", json::Value("你好"));
  rig.speech.configure(settings);
  // Delivery through the clipboard alone posts no paste keys, so the keyboard holds nothing but
  // the macros' events.
  rig.config.injection_mode = input::InjectionMode::ClipboardOnly;
  // One key without modifiers gives two events, which the count below relies on, and then the
  // macro sleeps for 10 s on the manual clock.
  rig.config.voice_macros = {
      {.id = "slow",
       .name = "慢",
       .triggers = {"慢"},
       .steps = {input::MacroStep::KeyCombo{{}, "a"}, input::MacroStep::Delay{10'000}}}};
  rig.start();
  // One more than the starting workers: if the pool could not grow, they would all be asleep in a
  // macro with another still queued.
  const std::size_t macros = engine_pool_size.workers + 1;
  std::vector<sync::oneshot::Receiver<Result<std::string, std::string>>> runs;
  // Started by id rather than by voice, so these runs make no recordings and the dictation's file
  // is the only one to list.
  for (std::size_t i = 0; i < macros; ++i) {
    runs.push_back(testkit::run_in_task(rig.engine->context(), [&rig](const sync::Context& ctx) {
      return execute_macro_by_id(*rig.engine, ctx, "slow");
    }));
  }
  // Each macro's key goes down and up before its delay.
  EXPECT_TRUE(testkit::eventually([&] { return rig.keyboard->posted().size() == 2 * macros; }))
      << rig.keyboard->posted().size() / 2 << " of " << macros << " macros began";

  rig.press(3, 0);
  rig.speak(3, 20);
  rig.release(3);
  const auto done = rig.hud_phase(HudPhase::Done);
  ASSERT_TRUE(done) << "the dictation was not delivered";
  EXPECT_EQ(done->text, "你好");
  EXPECT_EQ(rig.clipboard.content(), std::optional<std::string>("你好"));
  // The limit is in real time, so a listing stuck behind the macros fails the test instead of
  // hanging it.
  const auto listed = list_recordings(*rig.engine, testkit::real_time_limit());
  ASSERT_EQ(listed.size(), 1u) << "the recordings were not listed";
  EXPECT_EQ(listed[0].name, rig.only_wav().filename().string());

  // Empty means that the run is still going and has given no result yet.
  for (auto& run : runs)
    EXPECT_EQ(run.try_recv().error(), sync::TryRecvError::Empty)
        << "a macro ended before its delay";
  // Equal to the macro's delay of 10'000 ms, so a single advance is enough for all the runs.
  rig.manual->advance(10s);
  for (auto& run : runs) {
    const auto ran = run.recv(testkit::real_time_limit());
    ASSERT_TRUE(ran) << "a macro did not end after its delay";
    EXPECT_EQ(*ran, "已执行语音宏「慢」");
  }
}

}  // namespace
}  // namespace kestrival::core::engine
