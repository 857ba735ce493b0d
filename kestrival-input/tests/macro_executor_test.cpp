/*
 * Runs macro steps against a recording keyboard and an in-memory clipboard, then checks which key
 * events were posted, when, and what the clipboard and primary selection hold afterwards. A desk
 * bundles the fakes with a clock that both the executor and the keyboard use, so pauses show up as
 * exact event times without real waiting. The tests cover timing, typed text, stopping at the
 * first error, and the different route that copy, cut and paste take when a terminal has the
 * focus. Table tests build a new desk per row, so no events or elapsed time carry over.
 */
#include "kestrival/input/macro_executor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/jump_clock.hpp"

namespace kestrival::input {
namespace {

using namespace std::chrono_literals;
using platform::KeyEventType;

// The order of the members matters: the context and keyboard refer to `clock`, and `ports` refers
// to the keyboard, clipboard and launcher, so each must be declared after what it uses.
struct MacroDesk {
  testkit::JumpClock clock;
  sync::Context ctx{clock};
  platform::RecordingKeyboard keyboard{clock};
  platform::InMemoryClipboard clipboard;
  LauncherConfig launcher;
  MacroPorts ports{{keyboard, clipboard}, launcher};
  // Zero point for `ms()`, taken before a step runs, so a first step without a delay posts its
  // first event at 0.
  sync::Clock::time_point start = clock.now();

  Result<void, InputError> run(const std::vector<MacroStep>& steps) {
    return execute_macro_steps(ctx, ports, steps);
  }
  std::int64_t ms(sync::Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
  }
  // Times of the posted events, in milliseconds after the start.
  std::vector<std::int64_t> times() const {
    // One entry per posted event, key down and key up alike, in posting order. A plain Cmd+C
    // therefore gives four times.
    std::vector<std::int64_t> out;
    for (const auto& p : keyboard.posted())
      out.push_back(ms(p.at));
    return out;
  }
};

const MacroStep kCopyStep = MacroStep::KeyCombo{{KeyModifier::Cmd}, "c"};
// The capital V is deliberate input: the executor has to normalize the key name before it looks up
// the key code.
const MacroStep kPasteStep = MacroStep::KeyCombo{{KeyModifier::Cmd}, "V"};

// The executor puts 25 ms between two neighbouring actions. An explicit delay takes the place of
// that pause and is not added to it: after Cmd+C ends at 36, a 50 ms delay starts the next
// combination at 86, not at 111. An empty text posts nothing but has a pause on both sides, 36 +
// 25 + 25 = 86.
TEST(ExecuteMacroSteps, PausesBetweenActionsAndDelaysReplaceThem) {
  struct Case {
    const char* name;
    std::vector<MacroStep> steps;
    std::vector<std::int64_t> times;  // of every posted event
    std::int64_t total_ms;
  };
  // cmd+c alone: cmd down 0, c down 12, c up 24, cmd up 36.
  const Case cases[] = {
      {"two combinations are 25 ms apart",
       {kCopyStep, kPasteStep},
       {0, 12, 24, 36, 61, 73, 85, 97},
       97},
      {"a delay replaces the pause",
       {kCopyStep, MacroStep::Delay{50}, kPasteStep},
       {0, 12, 24, 36, 86, 98, 110, 122},
       122},
      {"a delay first or last adds no pause",
       {MacroStep::Delay{10}, kCopyStep, MacroStep::Delay{10}},
       {10, 22, 34, 46},
       56},
      {"a delay of 0 returns at once", {MacroStep::Delay{0}}, {}, 0},
      {"a delay is capped at 10 s", {MacroStep::Delay{60000}}, {}, 10000},
      {"an empty text still counts as an action",
       {kCopyStep, MacroStep::TypeText{""}, kPasteStep},
       {0, 12, 24, 36, 86, 98, 110, 122},
       122},
      {"no steps", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacroDesk desk;
    ASSERT_TRUE(desk.run(c.steps));
    EXPECT_EQ(desk.times(), c.times);
    // The end time is checked apart from the event times, because a trailing delay such as 46 + 10
    // = 56 posts nothing, and neither does the delay of 60000 that is cut to 10000.
    EXPECT_EQ(desk.ms(desk.clock.now()), c.total_ms);
  }
}

// Text goes out as Unicode key events, so the user's clipboard must be neither changed nor
// rewritten with the same content; the count of sets catches the second case.
TEST(ExecuteMacroSteps, TypesTextWithoutTouchingTheClipboard) {
  MacroDesk desk;
  desk.clipboard.set_content("kept");
  ASSERT_TRUE(desk.run({MacroStep::TypeText{"你好"}, kPasteStep}));
  const auto events = desk.keyboard.posted_events();
  // Two events for the text, each carrying the whole string, and four for Cmd+V.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].unicode, u"你好");
  EXPECT_EQ(events[1].unicode, u"你好");
  EXPECT_EQ(events[3].key_code, 0x09);  // the key name was normalized
  // The first event of Cmd+V comes one 25 ms pause after the text, which itself took no time on
  // the clock.
  EXPECT_EQ(desk.times()[2], 25);
  EXPECT_EQ(desk.clipboard.content(), "kept");
  EXPECT_EQ(desk.clipboard.sets(), 0u);
}

// Steps before the failing one keep their effect and steps after it are not run. The event count
// shows where the run stopped: 2 for a typed "a", 4 for a finished Cmd+C.
TEST(ExecuteMacroSteps, StopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    bool trusted;
    std::vector<MacroStep> steps;
    std::string error;
    std::size_t events;
  };
  // The order of checks shows in the rows: "+" without trust reports the missing permission, so
  // trust is tested before the key name. The message quotes the key trimmed and in lower case, and
  // an application name made only of spaces and a full stop counts as empty.
  const Case cases[] = {
      {"an unsupported key",
       true,
       {MacroStep::TypeText{"a"}, MacroStep::KeyCombo{{}, " Plus Sign "}, MacroStep::TypeText{"b"}},
       "不支持的按键名: plus sign",
       2},
      {"no trust",
       false,
       {MacroStep::KeyCombo{{}, "+"}, MacroStep::TypeText{"b"}},
       "缺少 macOS 辅助功能权限（系统设置 → 隐私与安全性 → 辅助功能）",
       0},
      {"typing without trust", false, {MacroStep::TypeText{"b"}}, "缺少 macOS 辅助功能权限", 0},
      {"an empty application name",
       true,
       {kCopyStep, MacroStep::OpenApp{" 。 "}, kPasteStep},
       "应用名称为空",
       4},
      {"a template",
       true,
       {MacroStep::OpenApp{"{app}"}, kPasteStep},
       "该指令为通配模板，请通过语音说出具体应用名称（例如「打开微信」）",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacroDesk desk;
    desk.keyboard.set_trusted(c.trusted);
    EXPECT_EQ(desk.run(c.steps), fail(InputError::key_simulation_failed(c.error)));
    EXPECT_EQ(desk.keyboard.posted().size(), c.events);
  }
}

// With a terminal focused, copy, cut and paste go through the selections; other combinations,
// and Ctrl+C meant as the interrupt, are sent as they are.
TEST(ExecuteMacroSteps, ShortcutsInATerminalGoThroughTheSelections) {
  struct Case {
    const char* name;
    MacroStep step;
    std::optional<std::string> selected;   // the primary selection before
    std::optional<std::string> clipboard;  // before
    std::optional<std::string> error;      // else the step succeeds
    std::optional<std::string> clipboard_after;
    std::optional<std::string> selected_after;
    std::size_t posted;  // events
  };
  using KC = MacroStep::KeyCombo;
  // Copy and cut move the primary selection to the clipboard and post nothing. Paste goes the
  // other way, overwriting the selection with the clipboard's text, and then posts one key press
  // and release. Repeated modifiers collapse to one, while an added Shift makes it a different
  // combination that is posted in full, 6 events. A failing row leaves both texts as they were.
  const Case cases[] = {
      {"copy takes the selection", kCopyStep, "sel", "old", {}, "sel", "sel", 0},
      {"cut copies as well", KC{{KeyModifier::Cmd}, " X "}, "sel", "old", {}, "sel", "sel", 0},
      {"a repeated Cmd is one",
       KC{{KeyModifier::Cmd, KeyModifier::Cmd}, "c"},
       "s",
       {},
       {},
       "s",
       "s",
       0},
      {"copy with nothing selected fails",
       kCopyStep,
       {},
       "old",
       "终端中没有选中的文本（nothing is selected）",
       "old",
       {},
       0},
      {"paste selects the clipboard and pastes", kPasteStep, "sel", "clip", {}, "clip", "clip", 2},
      {"paste with an empty clipboard fails",
       kPasteStep,
       "sel",
       {},
       "剪贴板中没有可粘贴的文本（nothing is selected）",
       {},
       "sel",
       0},
      {"Ctrl+C is the interrupt asked for",
       KC{{KeyModifier::Ctrl}, "c"},
       "s",
       "o",
       {},
       "o",
       "s",
       4},
      {"Cmd+Shift+C is sent",
       KC{{KeyModifier::Cmd, KeyModifier::Shift}, "c"},
       "s",
       "o",
       {},
       "o",
       "s",
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacroDesk desk;
    desk.keyboard.set_focused_on_terminal(true);
    // An empty optional stands for a clipboard or selection without content, which is what the two
    // failing rows need.
    desk.clipboard.set_content(c.clipboard);
    desk.clipboard.set_primary_selection_content(c.selected);
    const auto done = desk.run({c.step});
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), InputError::key_simulation_failed(*c.error));
    } else {
      EXPECT_TRUE(done);
    }
    EXPECT_EQ(desk.clipboard.content(), c.clipboard_after);
    EXPECT_EQ(desk.clipboard.primary_selection(), c.selected_after);
    const auto posted = desk.keyboard.posted_events();
    ASSERT_EQ(posted.size(), c.posted);
    // Among these rows a count of 2 picks out the paste. The modifier has no events of its own
    // there, unlike in the four events of an ordinary Cmd+V.
    if (std::holds_alternative<KC>(c.step.value) && c.posted == 2) {
      // The paste shortcut: the V key carrying the Command flag alone.
      EXPECT_EQ(posted[0].key_code, 0x09);
      EXPECT_EQ(posted[0].flags, platform::key_flags::command);
    }
  }
}

// The selection does hold text here, so the failure comes from reading it. The backend's own
// reason takes the place of "nothing is selected" in the message, and the executor must not fall
// back to posting Cmd+C into the terminal.
TEST(ExecuteMacroSteps, AFailingClipboardFailsTheTerminalCopyAndSendsNoKey) {
  MacroDesk desk;
  desk.keyboard.set_focused_on_terminal(true);
  desk.clipboard.set_primary_selection_content("sel");
  desk.clipboard.fail_with("no display");
  const auto done = desk.run({kCopyStep});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), InputError::key_simulation_failed("终端中没有选中的文本（no display）"));
  EXPECT_TRUE(desk.keyboard.posted_events().empty());
}

}  // namespace
}  // namespace kestrival::input
