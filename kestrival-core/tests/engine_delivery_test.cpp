/*
 * Checks the steps between a recognition result and what the user gets, called directly without a
 * running engine. An answer or failure becomes a transcript record, the result of an injection
 * becomes a delivery with method and note, and the two together decide the log entries, the HUD
 * state and how long it stays. Voice macros take a parallel way, in which the record's text picks
 * the steps to run. The last tests send text and key combinations through a fake keyboard and
 * clipboard, where attempts share one throttle for the permission prompt.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/time.hpp"
#include "kestrival/core/engine/stream/delivery.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::core::engine {
namespace {

using namespace std::chrono_literals;

using asr::TranscriptRecord;
using input::InjectionMode;
using input::InjectionOutcome;
using input::InputError;

TEST(EngineRecords, StreamingAnswer) {
  struct Case {
    asr::WorkerResp answer;
    double seconds;
    std::string text, status;
    double stored_seconds;
  };
  // Seconds are rounded to thousandths, so 1.2345 is stored as 1.235 and 0.0005 as 0.001. The text
  // is trimmed, the ideographic space U+3000 included. Either the answer's own flag or a text that
  // trims to nothing gives "empty"; in the second case the flag wins although the text is kept.
  const Case cases[] = {
      {{true, "  你好 世界 \n", false, 120, {}}, 1.2345, "你好 世界", "done", 1.235},
      {{true, "说了", true, 30, {}}, 0.0005, "说了", "empty", 0.001},
      {{true, " \u3000 ", false, 5, {}}, 2.0, "", "empty", 2.0},
  };
  for (const Case& c : cases) {
    const TranscriptRecord record = streaming_answer_record(c.answer, c.seconds);
    EXPECT_EQ(record.text, c.text);
    EXPECT_EQ(record.status, c.status) << c.answer.text;
    EXPECT_DOUBLE_EQ(record.seconds, c.stored_seconds);
    EXPECT_EQ(record.elapsed_ms, c.answer.elapsed_ms);
    EXPECT_EQ(record.model, "SenseVoiceSmall INT8 (Streaming)");
    EXPECT_TRUE(time::parse_rfc3339(record.updated)) << record.updated;
    EXPECT_EQ(record.error, std::nullopt);
  }
}

TEST(EngineRecords, FailuresAndHandOvers) {
  struct Case {
    TranscriptRecord record;
    std::string status, model;
    std::optional<std::string> error;
  };
  // The model column differs from that of a successful streaming answer: a failure carries the
  // provider's name. For a WeChat hand-over the error alone decides the status, "delegated"
  // without one and "failed" with one.
  const Case cases[] = {
      {streaming_failure_record(1.5, "worker gone"), "failed", "LocalSenseVoice", "worker gone"},
      {whole_file_failure_record(asr::AsrProvider::OpenAiCompatible, 1.5, "401"), "failed",
       "OpenAiCompatible", "401"},
      {whole_file_failure_record(asr::AsrProvider::Disabled, 1.5, "x"), "failed", "Disabled", "x"},
      {wechat_record(1.5, std::nullopt), "delegated", "微信输入法", std::nullopt},
      {wechat_record(1.5, "虚拟音频设备启动超时"), "failed", "微信输入法", "虚拟音频设备启动超时"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.status, c.status);
    EXPECT_EQ(c.record.model, c.model);
    EXPECT_EQ(c.record.error, c.error);
    EXPECT_EQ(c.record.text, "");
    EXPECT_EQ(c.record.elapsed_ms, 0u);
    EXPECT_DOUBLE_EQ(c.record.seconds, 1.5);
    EXPECT_TRUE(time::parse_rfc3339(c.record.updated));
  }
  // A marker carries a status and nothing else: its updated time stays empty, so it must not be
  // parsed as a timestamp like those above.
  const TranscriptRecord queued = marker_record("queued");
  EXPECT_EQ(queued.status, "queued");
  EXPECT_EQ(queued.updated, "");
  EXPECT_EQ(queued.model, "");
}

TEST(EngineRecords, SidecarIsThePrettyRecord) {
  testkit::TempDir dir;
  const TranscriptRecord record{"好", 1.2, 7, "done", "m", "2026-12-16T04:00:00+00:00", {}};
  ASSERT_TRUE(write_sidecar_file(dir.path() / "a.wav.transcript.json", record));
  // The bytes are compared exactly: keys in this order, two spaces of indent, no newline at the
  // end, and no "error" key at all when the record has none.
  EXPECT_EQ(fs::read_text_file_bounded(dir.path() / "a.wav.transcript.json", 4096).value(),
            "{\n  \"text\": \"好\",\n  \"seconds\": 1.2,\n  \"elapsed_ms\": 7,\n"
            "  \"status\": \"done\",\n  \"model\": \"m\",\n"
            "  \"updated\": \"2026-12-16T04:00:00+00:00\"\n}");
  // The writer does not create a missing parent folder; it reports failure instead.
  EXPECT_FALSE(write_sidecar_file(dir.path() / "missing" / "a.json", record));
}

// The result has two layers. The inner one is what the injection itself reports, the outer one
// fails when the job around it did not complete, and then the mode is left out of the method,
// which reads "TaskPanic".
TEST(EngineDelivery, MethodAndNoteOfEachResult) {
  using Inner = Result<InjectionOutcome, InputError>;
  struct Case {
    InjectionMode mode;
    DeliveryJobResult result;
    DictationDelivery expected;
  };
  const Case cases[] = {
      {InjectionMode::NativeIme,
       Inner(InjectionOutcome{true, false, std::nullopt}),
       {"NativeIme (pasted=true, clip=false)", std::nullopt, true}},
      {InjectionMode::ClipboardOnly,
       Inner(InjectionOutcome{false, true, "已复制到剪贴板"}),
       {"ClipboardOnly (pasted=false, clip=true)", "已复制到剪贴板", false}},
      {InjectionMode::AutoPasteKeepClipboard,
       Inner(InjectionOutcome{true, true, std::nullopt}),
       {"AutoPasteKeepClipboard (pasted=true, clip=true)", std::nullopt, true}},
      {InjectionMode::AutoPasteRestore,
       Inner(fail(InputError::key_simulation_failed("缺少 macOS 辅助功能权限"))),
       {"AutoPasteRestore (error)", "自动上屏失败: key simulation failed: 缺少 macOS 辅助功能权限",
        false}},
      {InjectionMode::ClipboardOnly,
       fail(sync::JobError{sync::JobError::Kind::Failed, "boom"}),
       {"TaskPanic", "上屏任务异常: boom", false}},
  };
  for (const Case& c : cases) {
    // Each case sets a method, which the dereference in the failure message relies on.
    EXPECT_EQ(delivery_of_injection(c.mode, c.result), c.expected) << *c.expected.method;
  }
  // "NativeIME" stands for a commit by the input method itself, while "NativeIme (...)" above
  // comes from the injection mode of that name. The two spellings tell the paths apart in the
  // diagnostics.
  EXPECT_EQ(delivered_by_input_method(),
            (DictationDelivery{"NativeIME", "已通过原生输入法上屏", true}));
}

// The fixed 42 is the elapsed time that the expected log entries show as "42 ms".
TranscriptRecord record_of(std::string status, std::string text,
                           std::optional<std::string> error = std::nullopt) {
  return {std::move(text), 1.0, 42, std::move(status), "m", "", std::move(error)};
}

TEST(EngineDelivery, DictationOutcomes) {
  const DictationDelivery typed{"NativeIME", "已通过原生输入法上屏", true};
  const DictationDelivery copied{"ClipboardOnly (pasted=false, clip=true)", "已复制到剪贴板",
                                 false};
  const DictationDelivery silent_typing{"NativeIme (pasted=true, clip=false)", std::nullopt, true};
  struct Case {
    const char* name;
    TranscriptRecord record;
    DictationDelivery delivery;
    DictationOutcome expected;
  };
  // Only a text that was not pasted gets a warning, placed ahead of the success entry. An absent
  // HUD text differs from an empty one: failures pass none, so a partial text already shown can
  // stay, while silence passes "" and discards even the recognised "嗯". With the default delays an
  // error stays 3500 ms, the other outcomes 850 ms.
  const Case cases[] = {
      {"typed by the input method",
       record_of("done", "你好"),
       typed,
       {{{LogLevel::Success, "流式定稿 (42 ms): 你好"}},
        {HudPhase::Done, "你好", "已通过原生输入法上屏"},
        850ms}},
      {"left in the clipboard: the warning comes first",
       record_of("done", "你好"),
       copied,
       {{{LogLevel::Warn, "语音转写完成但未直接上屏: 已复制到剪贴板"},
         {LogLevel::Success, "流式定稿 (42 ms): 你好"}},
        {HudPhase::Done, "你好", "已复制到剪贴板"},
        850ms}},
      {"typed without a note",
       record_of("done", "你好"),
       silent_typing,
       {{{LogLevel::Success, "流式定稿 (42 ms): 你好"}},
        {HudPhase::Done, "你好", "已输入到当前应用"},
        850ms}},
      {"silence",
       record_of("empty", "嗯"),
       {},
       {{{LogLevel::Info, "录音为静音，已跳过输入"}},
        {HudPhase::Done, "", "未检测到有效语音"},
        850ms}},
      {"failure keeps the partial text",
       record_of("failed", "", "worker gone"),
       {},
       {{{LogLevel::Error, "转写失败: worker gone"}},
        {HudPhase::Error, std::nullopt, "worker gone"},
        3500ms}},
      {"failure without a text",
       record_of("failed", ""),
       {},
       {{{LogLevel::Error, "转写失败: 转写失败"}},
        {HudPhase::Error, std::nullopt, "转写失败"},
        3500ms}},
      {"recognition switched off closes the HUD",
       record_of("not_started", ""),
       {},
       {{}, {HudPhase::Done, "", "语音识别已停用"}, 850ms}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dictation_outcome(c.record, c.delivery, HudHideDelays{}), c.expected) << c.name;
  }
}

TEST(EngineDelivery, MacroOutcomes) {
  const std::vector<macros::VoiceMacro> list = macros::default_voice_macros();
  struct Case {
    const char* name;
    TranscriptRecord record;
    bool enabled;
    Result<void, std::string> run_result;
    MacroOutcome expected;
    bool runs;
  };
  // The steps run only for a "done" record with a text that matches a macro while macros are
  // enabled. A "done" record without a text is handled like a failed recognition, and a missing
  // error is replaced by the general "转写失败".
  const Case cases[] = {
      {"silence",
       record_of("empty", ""),
       true,
       {},
       {{LogLevel::Info, "SW2 语音宏录音为静音，已忽略"}, "未检测到语音指令", "", false},
       false},
      {"macros off",
       record_of("done", "复制"),
       false,
       {},
       {{LogLevel::Warn, "语音宏已停用，已忽略 SW2 指令「复制」"}, "语音宏已停用", "复制", false},
       false},
      {"ran",
       record_of("done", "复制"),
       true,
       {},
       {{LogLevel::Success, "语音宏已执行 [复制] ← 「复制」(42 ms)"},
        "已执行 · 复制",
        "复制",
        true},
       true},
      {"step failed",
       record_of("done", "复制"),
       true,
       fail(std::string("no keys")),
       {{LogLevel::Error, "语音宏执行失败 [复制]: no keys"}, "执行失败: no keys", "复制", false},
       true},
      {"no match",
       record_of("done", "今天天气"),
       true,
       {},
       {{LogLevel::Warn, "未匹配到语音宏指令: 「今天天气」"},
        "未匹配宏: 今天天气",
        "今天天气",
        false},
       false},
      {"recognition failed",
       record_of("failed", "", "timeout"),
       true,
       {},
       {{LogLevel::Error, "SW2 语音宏转写失败: timeout"}, "timeout", "", false},
       false},
      {"done without a text",
       record_of("done", ""),
       true,
       {},
       {{LogLevel::Error, "SW2 语音宏转写失败: 转写失败"}, "转写失败", "", false},
       false},
      {"recognition off",
       record_of("not_started", ""),
       true,
       {},
       {{LogLevel::Error, "SW2 语音宏转写失败: 转写失败"}, "转写失败", "", false},
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<input::MacroStep>> runs;
    // The runner passed in records the steps instead of pressing keys and answers with the case's
    // result, so that a failing step can be tested and a second run would be noticed.
    auto outcome = macro_outcome(c.record, c.enabled, list, [&](std::vector<input::MacroStep> s) {
      runs.push_back(std::move(s));
      return c.run_result;
    });
    EXPECT_EQ(outcome, c.expected) << c.name;
    ASSERT_EQ(runs.size(), c.runs ? 1u : 0u) << c.name;
    if (c.runs) {
      EXPECT_EQ(runs[0], (std::vector<input::MacroStep>{
                             input::MacroStep::KeyCombo{{input::KeyModifier::Cmd}, "c"}}));
    }
  }
}

// Members are initialised in the order they are declared, so the clock has to come before the
// keyboard and the context, and both devices before the ports made from them. The throttle's time
// source returns one fixed instant, which keeps all attempts of a test within the same window.
struct DeskFixture {
  sync::Clock& clock = sync::system_clock();  // the key combinations pause in real time
  platform::RecordingKeyboard keyboard{clock};
  platform::InMemoryClipboard clipboard;
  DeliveryPorts ports{{keyboard, clipboard},
                      std::make_shared<const input::LauncherConfig>(),
                      std::make_shared<input::AccessibilityPromptThrottle>([] {
                        return std::chrono::system_clock::time_point(std::chrono::hours(1000));
                      })};
  sync::Context ctx{clock};
};

TEST(EngineDelivery, MissingPermissionPromptsOnceAWindow) {
  DeskFixture desk;
  desk.keyboard.set_trusted(false);
  desk.keyboard.set_prompt_answer(std::optional<bool>(true));
  // Two rounds of one text and one macro make four attempts without permission, yet the shared
  // throttle lets a single prompt through. The refused text still returns a value, with a note
  // that names the permission; the refused macro returns an error.
  for (int i = 0; i < 2; ++i) {
    auto typed = deliver_text(desk.ctx, desk.ports, "你好", InjectionMode::AutoPasteRestore);
    ASSERT_TRUE(typed);
    EXPECT_FALSE(typed->pasted);
    EXPECT_NE(typed->note.value_or("").find("辅助功能"), std::string::npos);
    const std::vector<input::MacroStep> steps{
        input::MacroStep::KeyCombo{{input::KeyModifier::Cmd}, "c"}};
    EXPECT_FALSE(run_macro_steps(desk.ctx, desk.ports, steps));
  }
  EXPECT_EQ(desk.keyboard.prompts(), 1u);
}

TEST(EngineDelivery, ClipboardDeliveryNeedsNoPrompt) {
  DeskFixture desk;
  // Without permission a delivery by keys would prompt; copying has to succeed without asking.
  desk.keyboard.set_trusted(false);
  auto copied = deliver_text(desk.ctx, desk.ports, "你好", InjectionMode::ClipboardOnly);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->note, "已复制到剪贴板");
  EXPECT_EQ(desk.clipboard.content(), "你好");
  EXPECT_EQ(desk.keyboard.prompts(), 0u);
}

TEST(EngineDelivery, MacroStepsOnThePool) {
  DeskFixture desk;
  auto pool = sync::BlockingPool::start(1, "test-pool");
  ASSERT_TRUE(pool);
  const std::vector<input::MacroStep> good{
      input::MacroStep::KeyCombo{{input::KeyModifier::Cmd}, "v"}};
  EXPECT_TRUE(run_macro_steps_with_permission_prompt(desk.ctx, **pool, desk.ports, good));
  // Four events are the press and the release of both keys in the combination.
  EXPECT_EQ(desk.keyboard.posted_events().size(), 4u);

  // An unknown key name comes back from the pool as an error text, not as a failure of the job.
  const std::vector<input::MacroStep> bad{input::MacroStep::KeyCombo{{}, "nosuchkey"}};
  auto failed = run_macro_steps_with_permission_prompt(desk.ctx, **pool, desk.ports, bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "key simulation failed: 不支持的按键名: nosuchkey");
}

}  // namespace
}  // namespace kestrival::core::engine
