/*
 * Checks the parser that turns a spoken phrase into a single key combination. A table drives most
 * of it: each row pairs an utterance with the combination it must give, or with none, and one loop
 * compares label, modifiers and key. Rows are independent of each other, so a new phrase needs
 * just a new row. A separate test covers the matched trigger, which keeps punctuation that the
 * parser otherwise ignores.
 */
#include "kestrival/core/macros/spoken_key_combo.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrival::core::macros {
namespace {

using input::KeyModifier;
using input::MacroStep;

// One modifier has many spoken names: command, cmd, meta, win, super, 命令, 苹果键 and 花键 all give Cmd
// in the table.
constexpr KeyModifier kCmd = KeyModifier::Cmd;
constexpr KeyModifier kCtrl = KeyModifier::Ctrl;
constexpr KeyModifier kAlt = KeyModifier::Alt;
constexpr KeyModifier kShift = KeyModifier::Shift;

// The name is the full label and the key is the name sent in the step, and the two differ: "C" in
// the label is "c" as a key, and ↑ is "up". Modifiers stand in the order first spoken, so "shift
// command a" gives Shift before Cmd.
struct Combo {
  std::string name;
  std::vector<KeyModifier> modifiers;
  std::string key;
};

struct Case {
  const char* utterance;
  std::optional<Combo> expect;  // absent: no combination
};

// Near misses sit beside matches to mark the limits. "ctrlf5" splits into Ctrl and F5, but
// "ctrlf13" gives nothing, since the function keys end at F12. "winter" starts with win, but "ter"
// is no key. A bare "-" or "+" after the modifier is a separator and leaves no key, while 减号 and
// 加号 name the keys "-" and "=". A function key needs no modifier, but "按 c" and "按回车" do.
const Case kCases[] = {
    // Lead words, modifier words in both languages, labels.
    {"按 command c", Combo{"快捷键 ⌘ + C", {kCmd}, "c"}},
    {"按一下 command shift 4", Combo{"快捷键 ⌘ + ⇧ + 4", {kCmd, kShift}, "4"}},
    {"按下 ctrl alt delete", Combo{"快捷键 Ctrl + ⌥ + Delete", {kCtrl, kAlt}, "delete"}},
    {"敲 meta q", Combo{"快捷键 ⌘ + Q", {kCmd}, "q"}},
    {"Command+Shift+Z", Combo{"快捷键 ⌘ + ⇧ + Z", {kCmd, kShift}, "z"}},
    {"命令加C", Combo{"快捷键 ⌘ + C", {kCmd}, "c"}},
    {"控制加上空格", Combo{"快捷键 Ctrl + Space", {kCtrl}, "space"}},
    {"控制键加上空格", Combo{"快捷键 Ctrl + Space", {kCtrl}, "space"}},
    {"苹果键 上档键 三", Combo{"快捷键 ⌘ + ⇧ + 3", {kCmd, kShift}, "3"}},
    {"花键＋tab", Combo{"快捷键 ⌘ + Tab", {kCmd}, "tab"}},
    {"按 control 上", Combo{"快捷键 Ctrl + ↑", {kCtrl}, "up"}},
    {"按 option page down", Combo{"快捷键 ⌥ + PageDown", {kAlt}, "pagedown"}},
    {"shift 上一页", Combo{"快捷键 ⇧ + PageUp", {kShift}, "pageup"}},
    {"command 回车", Combo{"快捷键 ⌘ + Enter", {kCmd}, "enter"}},
    {"ctrl esc", Combo{"快捷键 Ctrl + Esc", {kCtrl}, "escape"}},
    {"ctrl home", Combo{"快捷键 Ctrl + Home", {kCtrl}, "home"}},
    {"ctrl end", Combo{"快捷键 Ctrl + End", {kCtrl}, "end"}},
    {"command 退格", Combo{"快捷键 ⌘ + Backspace", {kCmd}, "backspace"}},
    {"option 向左", Combo{"快捷键 ⌥ + ←", {kAlt}, "left"}},
    {"option 右", Combo{"快捷键 ⌥ + →", {kAlt}, "right"}},
    {"command 方向下", Combo{"快捷键 ⌘ + ↓", {kCmd}, "down"}},
    // Repeats and order of first mention.
    {"cmd cmd c", Combo{"快捷键 ⌘ + C", {kCmd}, "c"}},
    {"shift command a", Combo{"快捷键 ⇧ + ⌘ + A", {kShift, kCmd}, "a"}},
    {"win super command x", Combo{"快捷键 ⌘ + X", {kCmd}, "x"}},
    // Modifiers glued to what follows.
    {"commandc", Combo{"快捷键 ⌘ + C", {kCmd}, "c"}},
    {"cmd-c", Combo{"快捷键 ⌘ + C", {kCmd}, "c"}},
    {"cmdshiftz", Combo{"快捷键 ⌘ + ⇧ + Z", {kCmd, kShift}, "z"}},
    {"commandtab", Combo{"快捷键 ⌘ + Tab", {kCmd}, "tab"}},
    {"ctrlf5", Combo{"快捷键 Ctrl + F5", {kCtrl}, "f5"}},
    {"cmdpage down", Combo{"快捷键 ⌘ + PageDown", {kCmd}, "pagedown"}},
    {"命令c", Combo{"快捷键 ⌘ + C", {kCmd}, "c"}},
    {"winter", std::nullopt},
    {"ctrl alternative", std::nullopt},
    {"ctrlf13", std::nullopt},
    // Function keys alone.
    {"按 F5", Combo{"快捷键 F5", {}, "f5"}},
    {"f12", Combo{"快捷键 F12", {}, "f12"}},
    {"按 f5键", Combo{"快捷键 F5", {}, "f5"}},
    {"按 F", std::nullopt},
    {"f13", std::nullopt},
    // No modifier, or no key.
    {"按回车", std::nullopt},
    {"按 c", std::nullopt},
    {"按 command", std::nullopt},
    {"按 command 加", std::nullopt},
    {"按 command 加上", std::nullopt},
    {"按 command +", std::nullopt},
    {"按 command 行", std::nullopt},
    {"", std::nullopt},
    {"。。", std::nullopt},
    // Separators against keys that look like them.
    {"按 command 加号", Combo{"快捷键 ⌘ + =", {kCmd}, "="}},
    {"按 command + 加号", Combo{"快捷键 ⌘ + =", {kCmd}, "="}},
    {"按 command =", Combo{"快捷键 ⌘ + =", {kCmd}, "="}},
    {"按 command plus", Combo{"快捷键 ⌘ + =", {kCmd}, "="}},
    {"按 command -", std::nullopt},
    {"按 command 减号", Combo{"快捷键 ⌘ + -", {kCmd}, "-"}},
    {"按 command 一", Combo{"快捷键 ⌘ + 1", {kCmd}, "1"}},
    {"command 左中括号", Combo{"快捷键 ⌘ + [", {kCmd}, "["}},
    {"command ]", Combo{"快捷键 ⌘ + ]", {kCmd}, "]"}},
    {"command \\", Combo{"快捷键 ⌘ + \\", {kCmd}, "\\"}},
    {"command `", Combo{"快捷键 ⌘ + `", {kCmd}, "`"}},
    {"command 句号", Combo{"快捷键 ⌘ + .", {kCmd}, "."}},
    {"command 逗号", Combo{"快捷键 ⌘ + ,", {kCmd}, ","}},
    // "键" after the key word.
    {"command a键", Combo{"快捷键 ⌘ + A", {kCmd}, "a"}},
    {"shift tab键", Combo{"快捷键 ⇧ + Tab", {kShift}, "tab"}},
    {"shift tab 键键", Combo{"快捷键 ⇧ + Tab", {kShift}, "tab"}},
    // Noise: trimmed at the ends, dropped inside, white space kept.
    {"按 command c。", Combo{"快捷键 ⌘ + C", {kCmd}, "c"}},
    {"“command，c”！", Combo{"快捷键 ⌘ + C", {kCmd}, "c"}},
    {"\u3000按\u00A0command\u3000shift\u2003z\u3000",
     Combo{"快捷键 ⌘ + ⇧ + Z", {kCmd, kShift}, "z"}},
    {"COMMAND SHIFT 4", Combo{"快捷键 ⌘ + ⇧ + 4", {kCmd, kShift}, "4"}},
    // Only one lead word is removed.
    {"按按 command c", std::nullopt},
};

TEST(SpokenKeyCombo, Table) {
  for (const Case& c : kCases) {
    // Names the utterance in a failure message, as the rows share the same assertions.
    SCOPED_TRACE(c.utterance);
    const std::optional<ResolvedVoiceMacro> resolved = parse_spoken_key_combo(c.utterance);
    if (!c.expect) {
      // The streamed name is evaluated on failure alone, when the optional does hold a value.
      EXPECT_FALSE(resolved.has_value()) << resolved->name;
      continue;
    }
    // A missing result ends the whole test here, as the lines below would read an empty optional.
    // Rows after it then go unchecked until this one passes.
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->id, "spoken-combo");
    EXPECT_EQ(resolved->name, c.expect->name);
    EXPECT_TRUE(resolved->captures.empty());
    // Exactly one step is expected, with modifiers and key pressed together. For a lone function
    // key such as F5 the modifier list is empty.
    const std::vector<MacroStep> steps = {MacroStep::KeyCombo{c.expect->modifiers, c.expect->key}};
    EXPECT_EQ(resolved->steps, steps);
  }
}

TEST(SpokenKeyCombo, MatchedTriggerIsTheUtteranceTrimmedOfWhiteSpaceOnly) {
  // The ideographic space, the plain space and the line break go, but the closing 。 stays,
  // although the parser drops it when it looks for the key.
  const auto resolved = parse_spoken_key_combo("\u3000 按 command c。\n");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->matched_trigger, "按 command c。");
}

}  // namespace
}  // namespace kestrival::core::macros
