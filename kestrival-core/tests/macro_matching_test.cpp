/*
 * Checks how a spoken utterance is resolved to a voice macro and its steps. Small builders make
 * steps, macro lists and expected results; a table of cases combines them, and one test runs each
 * case through match_voice_macro. The table also fixes precedence: an exact trigger beats a
 * template or a spoken combination, and a combination beats a chain. Further tests take the parts
 * singly: noise removal, template parsing and scoring, and placeholder substitution. The last one
 * feeds the fuzz seeds to the built-in macros.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/core/macros/matching.hpp"
#include "kestrival/core/macros/noise.hpp"
#include "kestrival/testkit/fuzz_seeds.hpp"

namespace kestrival::core::macros {
namespace {

using input::KeyModifier;
using input::MacroStep;
using Steps = std::vector<MacroStep>;

// An empty modifier list stands for a plain key press, as in the enter and f5 cases.
MacroStep keys(std::vector<KeyModifier> modifiers, std::string key) {
  return MacroStep::KeyCombo{std::move(modifiers), std::move(key)};
}
MacroStep cmd(std::string key) {
  return keys({KeyModifier::Cmd}, std::move(key));
}
MacroStep delay(std::uint64_t ms) {
  return MacroStep::Delay{ms};
}
MacroStep open_app(std::string app) {
  return MacroStep::OpenApp{std::move(app)};
}
MacroStep type_text(std::string text) {
  return MacroStep::TypeText{std::move(text)};
}

// The id is copied, not moved, because the display name is derived from it: "my-copy" gives "用户
// my-copy". The macro starts enabled.
VoiceMacro user_macro(std::string id, std::vector<std::string> triggers, Steps steps) {
  return VoiceMacro{id, "用户 " + id, true, std::move(triggers), std::move(steps)};
}

using MacroList = std::vector<VoiceMacro>;

MacroList builtins() {
  return default_voice_macros();
}

// Position in the list decides between equal matches, so user macros placed here win a tie against
// the built-in ones.
MacroList user_first(std::vector<VoiceMacro> user) {
  MacroList list = std::move(user);
  for (VoiceMacro& macro : default_voice_macros())
    list.push_back(std::move(macro));
  return list;
}

// The counterpart of user_first: a user macro added this way loses a tie and wins only by a better
// match.
MacroList user_last(std::vector<VoiceMacro> user) {
  MacroList list = default_voice_macros();
  for (VoiceMacro& macro : user)
    list.push_back(std::move(macro));
  return list;
}

// An id that fits no macro leaves the list as it was. The cases using this expect no match, so a
// mistyped id shows up as a failure.
MacroList builtins_with_disabled(const std::string& id) {
  MacroList list = default_voice_macros();
  for (VoiceMacro& macro : list) {
    if (macro.id == id) macro.enabled = false;
  }
  return list;
}

// Shares its trigger with the built-in copy macro, so the result shows which of the two came first
// in the list.
const VoiceMacro kMyCopy = user_macro("my-copy", {"复制"}, {type_text("copied")});
// Has literal text on both sides of the placeholder, which outscores the built-in "打开{app}" on
// "打开百度网站" from either end of the list. The step uses the capture twice, so both places must be
// filled.
const VoiceMacro kSiteTemplate =
    user_macro("open-site", {"打开{site}网站"}, {open_app("https://{site}.example/{site}")});
// Has the same literal part as the built-in "打开{app}" and so the same score. The blanks inside the
// braces are not part of the name, which is why {name} in the step is filled.
const VoiceMacro kOtherOpen = user_macro("other-open", {"打开{ name }"}, {open_app("{name}.app")});
const VoiceMacro kModeTemplate = user_macro("mode", {"{mode}模式"}, {type_text("mode={mode}")});
// {other} is captured by no trigger and has to come through unchanged, as does the key step
// between the two texts.
const VoiceMacro kSayTemplate =
    user_macro("say", {"输入{words}"}, {type_text("<{words}>"), cmd("a"), type_text("{other}")});
// One character is enough for an exact match, but such a trigger takes no part in chains: "复制好"
// resolves to nothing.
const VoiceMacro kOneChar = user_macro("ok", {"好"}, {keys({}, "enter")});
// Makes "ctrl" a trigger that could begin a chain, so "ctrl tab" shows that the spoken combination
// is tried first.
const VoiceMacro kCtrlWord = user_macro("ctrl-word", {"ctrl"}, {type_text("ctrl")});
// Blank braces name no placeholder, so this is an ordinary trigger. It matches "标记{}" because
// white space is ignored in the comparison while braces are kept.
const VoiceMacro kBlankBraces = user_macro("braces", {"标记{ }"}, {type_text("{ }")});
// Spelled as i plus a combining dot, the full lower-case form of U+0130. A mapping of one
// character to one character would give a plain i and miss it.
const VoiceMacro kIstanbul = user_macro("istanbul", {"i\u0307stanbul"}, {type_text("ist")});

// The expected trigger is the macro's own spelling, not the utterance: "Copy!" reports "copy".
ResolvedVoiceMacro exact(std::string id, std::string name, std::string trigger, Steps steps) {
  return ResolvedVoiceMacro{
      std::move(id), std::move(name), std::move(trigger), {}, std::move(steps)};
}

ResolvedVoiceMacro templated(std::string id, std::string name, std::string trigger, Capture capture,
                             Steps steps) {
  return ResolvedVoiceMacro{
      std::move(id), std::move(name), std::move(trigger), {std::move(capture)}, std::move(steps)};
}

// A combination belongs to no macro in the list, so it has a fixed id and reports the spoken text
// as its trigger. Outer white space is dropped but punctuation stays: " 按 F5。" gives "按 F5。".
ResolvedVoiceMacro combo(std::string name, std::string trigger, MacroStep step) {
  return ResolvedVoiceMacro{"spoken-combo", std::move(name), std::move(trigger), {}, {step}};
}

// A chain joins the names with an arrow and the matched triggers with a plus sign. Connectors
// heard between the macros appear in neither.
ResolvedVoiceMacro chained(std::string names, std::string triggers, Steps steps) {
  return ResolvedVoiceMacro{"chained", std::move(names), std::move(triggers), {}, std::move(steps)};
}

struct MatchCase {
  const char* name;
  // A function rather than a list, so each case builds its own macros when it runs and changes to
  // one list can't reach another case.
  std::function<MacroList()> macros;
  std::string utterance;
  // Absent when the utterance must resolve to nothing.
  std::optional<ResolvedVoiceMacro> expect;
};

const MacroStep kCopy = cmd("c");
const MacroStep kPaste = cmd("v");
// The pause put between neighbouring macros of a chain, with none after the last. It is separate
// from delays inside a macro: "全选删除粘贴" yields select all, the macro's own 50 ms, backspace, this
// gap, then paste.
const MacroStep kGap = delay(50);

// The table is built on the first call, after the constants above have been initialized. Its chain
// cases set the limits: four macros pass and give 4 + 3 gaps = 7 steps, five are refused, and a
// connector may not begin or end the utterance, though several may follow each other. Its template
// cases show that a capture keeps its case, inner spaces and inner punctuation and loses only what
// surrounds it.
const std::vector<MatchCase>& cases() {
  static const std::vector<MatchCase> table = {
      // Exact triggers, with case, white space and noise around and inside.
      {"chinese trigger", builtins, "复制", exact("builtin-copy", "复制", "复制", {kCopy})},
      {"english, case and ! ignored", builtins, "Copy!",
       exact("builtin-copy", "复制", "copy", {kCopy})},
      {"final full stop", builtins, "复制。", exact("builtin-copy", "复制", "复制", {kCopy})},
      {"trigger with a space", builtins, "  Select All。",
       exact("builtin-select-all", "全选", "select all", {cmd("a")})},
      {"spaces inside a chinese trigger", builtins, "复 制",
       exact("builtin-copy", "复制", "复制", {kCopy})},
      {"unicode white space and brackets", builtins, "\u3000【复\u2003制】\u00A0",
       exact("builtin-copy", "复制", "复制", {kCopy})},
      {"zero-width space is no white space", builtins, "复\u200B制", std::nullopt},
      {"shorter macro wins over longer triggers", builtins, "恢复",
       exact("builtin-redo", "重做 / 恢复", "恢复",
             {keys({KeyModifier::Cmd, KeyModifier::Shift}, "z")})},
      {"several steps copied", builtins, "清空！",
       exact("builtin-clear-all", "全选删除 / 清空", "清空",
             {cmd("a"), delay(50), keys({}, "backspace")})},
      {"exact before spoken combination", builtins, "SHIFT TAB",
       exact("builtin-shift-tab", "取消缩进", "shift tab", {keys({KeyModifier::Shift}, "tab")})},
      {"exact before template", builtins, "打开微信",
       exact("builtin-open-wechat", "打开微信", "打开微信", {open_app("微信")})},
      {"full lower-case mapping", [] { return user_last({kIstanbul}); }, "\u0130STANBUL",
       exact("istanbul", "用户 istanbul", "i\u0307stanbul", {type_text("ist")})},
      {"user macro after a built-in loses", [] { return user_last({kMyCopy}); }, "复制",
       exact("builtin-copy", "复制", "复制", {kCopy})},
      {"user macro before a built-in wins", [] { return user_first({kMyCopy}); }, "复制",
       exact("my-copy", "用户 my-copy", "复制", {type_text("copied")})},
      {"disabled macro never matches", [] { return builtins_with_disabled("builtin-copy"); },
       "复制", std::nullopt},
      {"braces without a name are spoken literally", [] { return user_last({kBlankBraces}); },
       "标记{}", exact("braces", "用户 braces", "标记{ }", {type_text("{ }")})},
      {"single-character trigger matches exactly", [] { return user_last({kOneChar}); }, "好。",
       exact("ok", "用户 ok", "好", {keys({}, "enter")})},

      // Templates.
      {"template capture", builtins, "打开网易云音乐",
       templated("builtin-open-any-app", "打开任意应用（通配模板）", "打开{app}",
                 {"app", "网易云音乐"}, {open_app("网易云音乐")})},
      {"capture keeps case and inner spaces", builtins, "打开 Visual Studio Code。",
       templated("builtin-open-any-app", "打开任意应用（通配模板）", "打开{app}",
                 {"app", "Visual Studio Code"}, {open_app("Visual Studio Code")})},
      {"capture keeps inner punctuation", builtins, "“启动 Node.js, v2”！",
       templated("builtin-open-any-app", "打开任意应用（通配模板）", "启动{app}",
                 {"app", "Node.js, v2"}, {open_app("Node.js, v2")})},
      {"capture keeps a dotted capital I", builtins, "打开 \u0130STANBUL",
       templated("builtin-open-any-app", "打开任意应用（通配模板）", "打开{app}",
                 {"app", "\u0130STANBUL"}, {open_app("\u0130STANBUL")})},
      {"a template trigger is never matched exactly", builtins, "打开{app}",
       templated("builtin-open-any-app", "打开任意应用（通配模板）", "打开{app}", {"app", "{app}"},
                 {open_app("{app}")})},
      {"disabled template never matches",
       [] { return builtins_with_disabled("builtin-open-any-app"); }, "打开网易云音乐",
       std::nullopt},
      {"nothing left for the placeholder", builtins, "打开。", std::nullopt},
      {"better score wins, placed after", [] { return user_last({kSiteTemplate}); }, "打开百度网站",
       templated("open-site", "用户 open-site", "打开{site}网站", {"site", "百度"},
                 {open_app("https://百度.example/百度")})},
      {"better score wins, placed before", [] { return user_first({kSiteTemplate}); },
       "打开百度网站",
       templated("open-site", "用户 open-site", "打开{site}网站", {"site", "百度"},
                 {open_app("https://百度.example/百度")})},
      {"lower score falls back to the shorter template", [] { return user_last({kSiteTemplate}); },
       "打开百度",
       templated("builtin-open-any-app", "打开任意应用（通配模板）", "打开{app}", {"app", "百度"},
                 {open_app("百度")})},
      {"equal score, built-in first", [] { return user_last({kOtherOpen}); }, "打开 Safari",
       templated("builtin-open-any-app", "打开任意应用（通配模板）", "打开{app}", {"app", "Safari"},
                 {open_app("Safari")})},
      {"equal score, user first", [] { return user_first({kOtherOpen}); }, "打开 Safari",
       templated("other-open", "用户 other-open", "打开{ name }", {"name", "Safari"},
                 {open_app("Safari.app")})},
      {"literal after the placeholder only", [] { return user_last({kModeTemplate}); },
       "深色 模式。",
       templated("mode", "用户 mode", "{mode}模式", {"mode", "深色"}, {type_text("mode=深色")})},
      {"captures fill type_text, other steps unchanged", [] { return user_last({kSayTemplate}); },
       "输入 Hello, World",
       templated("say", "用户 say", "输入{words}", {"words", "Hello, World"},
                 {type_text("<Hello, World>"), cmd("a"), type_text("{other}")})},

      // Spoken key combinations.
      {"spoken combination", builtins, "按 command c",
       combo("快捷键 ⌘ + C", "按 command c", kCopy)},
      {"spoken combination in chinese", builtins, "控制键加上空格",
       combo("快捷键 Ctrl + Space", "控制键加上空格", keys({KeyModifier::Ctrl}, "space"))},
      {"spoken function key", builtins, " 按 F5。", combo("快捷键 F5", "按 F5。", keys({}, "f5"))},
      {"spoken combination before a chain", [] { return user_last({kCtrlWord}); }, "ctrl tab",
       combo("快捷键 Ctrl + Tab", "ctrl tab", keys({KeyModifier::Ctrl}, "tab"))},

      // Chains.
      {"chain with a connector", builtins, "复制然后粘贴",
       chained("复制 → 粘贴", "复制 + 粘贴", {kCopy, kGap, kPaste})},
      {"english chain in lower case", builtins, "Copy Paste",
       chained("复制 → 粘贴", "copy + paste", {kCopy, kGap, kPaste})},
      {"chain without a connector", builtins, "复制粘贴",
       chained("复制 → 粘贴", "复制 + 粘贴", {kCopy, kGap, kPaste})},
      {"chain across languages", builtins, "copy，并且粘贴",
       chained("复制 → 粘贴", "copy + 粘贴", {kCopy, kGap, kPaste})},
      {"three macros", builtins, "全选复制再粘贴",
       chained("全选 → 复制 → 粘贴", "全选 + 复制 + 粘贴", {cmd("a"), kGap, kCopy, kGap, kPaste})},
      {"four macros", builtins, "全选，复制，接着粘贴，再回车",
       chained("全选 → 复制 → 粘贴 → 回车 / 发送", "全选 + 复制 + 粘贴 + 回车",
               {cmd("a"), kGap, kCopy, kGap, kPaste, kGap, keys({}, "enter")})},
      {"five macros", builtins, "全选复制粘贴回车保存", std::nullopt},
      {"the same macro twice", builtins, "复制复制",
       chained("复制 → 复制", "复制 + 复制", {kCopy, kGap, kCopy})},
      {"longer trigger tried first", builtins, "全选删除粘贴",
       chained("全选删除 / 清空 → 粘贴", "全选删除 + 粘贴",
               {cmd("a"), delay(50), keys({}, "backspace"), kGap, kPaste})},
      {"connectors in a row", builtins, "复制然后再粘贴",
       chained("复制 → 粘贴", "复制 + 粘贴", {kCopy, kGap, kPaste})},
      {"trailing connector", builtins, "复制然后", std::nullopt},
      {"leading connector", builtins, "然后复制粘贴", std::nullopt},
      {"a single macro is no chain", builtins, "复制然后复", std::nullopt},
      {"disabled macro breaks a chain", [] { return builtins_with_disabled("builtin-copy"); },
       "复制粘贴", std::nullopt},
      {"single-character trigger never chains", [] { return user_last({kOneChar}); }, "复制好",
       std::nullopt},
      {"template triggers never chain", builtins, "复制打开网易云", std::nullopt},

      // Nothing to match.
      {"empty", builtins, "", std::nullopt},
      {"only white space and noise", builtins, " \u3000。 ", std::nullopt},
      {"ordinary speech", builtins, "今天天气不错", std::nullopt},
      {"an ill-formed byte is no noise", builtins, "复制\xFF", std::nullopt},
      {"empty list", [] { return MacroList{}; }, "复制", std::nullopt},
  };
  return table;
}

TEST(MatchVoiceMacro, Table) {
  for (const MatchCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const MacroList macros = c.macros();
    const std::optional<ResolvedVoiceMacro> resolved = match_voice_macro(macros, c.utterance);
    if (!c.expect) {
      // The streamed operands are evaluated only when the check fails, which is when resolved
      // holds a value to print.
      EXPECT_FALSE(resolved.has_value()) << resolved->id << " " << resolved->matched_trigger;
      continue;
    }
    // Guards the dereferences below. A failure here ends the whole test, so later cases are not
    // run.
    ASSERT_TRUE(resolved.has_value());
    // Comparing field by field lets a failure name the part that differs.
    EXPECT_EQ(resolved->id, c.expect->id);
    EXPECT_EQ(resolved->name, c.expect->name);
    EXPECT_EQ(resolved->matched_trigger, c.expect->matched_trigger);
    EXPECT_EQ(resolved->captures, c.expect->captures);
    EXPECT_EQ(resolved->steps, c.expect->steps);
  }
}

// A search that used a stack frame for each connector could exhaust the stack on 100,000 of them.
// The run must count as a single join between the two macros.
TEST(MatchVoiceMacro, LongRunOfConnectorsIsSearchedWithoutRecursion) {
  std::string utterance = "复制";
  for (int i = 0; i < 100000; ++i)
    utterance += "再";
  utterance += "粘贴";
  const auto resolved = match_voice_macro(default_voice_macros(), utterance);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->matched_trigger, "复制 + 粘贴");
}

struct NoiseCase {
  const char* text;
  // The form used for comparison: lower case, with noise and white space removed everywhere, so
  // "（复，制）" becomes "复制".
  std::string compact;
  // Only the ends are cleaned and case is kept, so the same text becomes "复，制". Captures need this
  // form to keep names readable.
  std::string trimmed;
};

// Hyphen, plus and braces are not noise, and neither is the zero-width space. The capital sigma
// becomes the ordinary small one even at the end of a word, so the mapping does not depend on
// position.
const NoiseCase kNoiseCases[] = {
    {"", "", ""},
    {"Select All。", "selectall", "Select All"},
    {"!\"'(),.:;?", "", ""},
    {"！（），：；？、。《》【】—‘’“”…", "", ""},
    {"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", "", ""},
    {"《打开 Visual Studio Code》。", "打开visualstudiocode", "打开 Visual Studio Code"},
    {"a-b+c{d}", "a-b+c{d}", "a-b+c{d}"},
    {"（复，制）", "复制", "复，制"},
    {"\u0130\u03A3", "i\u0307\u03C3", "\u0130\u03A3"},
    {"\u200B", "\u200B", "\u200B"},
};

TEST(Noise, CompactFormAndOuterTrim) {
  for (const NoiseCase& c : kNoiseCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_compact(c.text), c.compact);
    EXPECT_EQ(trim_outer_noise(c.text), c.trimmed);
  }
}

// The expected split of a trigger around its placeholder. When before is absent, the other two
// fields are not compared.
struct TemplateCase {
  const char* trigger;
  std::optional<std::string> before;  // absent: not a template
  std::string name;
  std::string after;
};

// The name runs from the first opening brace to the first closing brace after it, so "a{x{y}z"
// gives "x{y". A second pair stays literal: "a{x}b{y}c" leaves "b{y}c" after the placeholder. A
// blank name, an unclosed brace or a closing brace placed first makes the trigger an ordinary one.
const TemplateCase kTemplateCases[] = {
    {"打开{app}", "打开", "app", ""}, {"{ app }模式", "", "app", "模式"},
    {"a{x}b{y}c", "a", "x", "b{y}c"}, {"a{x{y}z", "a", "x{y", "z"},
    {"{}", std::nullopt, "", ""},     {"打开{  }", std::nullopt, "", ""},
    {"打开}{", std::nullopt, "", ""}, {"打开{app", std::nullopt, "", ""},
    {"复制", std::nullopt, "", ""},
};

TEST(TemplateTrigger, FirstBracePairWithANameCounts) {
  for (const TemplateCase& c : kTemplateCases) {
    SCOPED_TRACE(c.trigger);
    const auto parsed = parse_template_trigger(c.trigger);
    // Once both sides agree, the check on parsed below also covers the dereference of c.before.
    ASSERT_EQ(parsed.has_value(), c.before.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->before, *c.before);
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->after, c.after);
  }
}

TEST(TemplateTrigger, ScoresAndRefusals) {
  // The score counts the literal characters, not their bytes: 打开 and 网站 give 2 + 2 = 4. The spaces
  // around 百度 are not part of the capture.
  EXPECT_EQ(match_template("打开{app}网站", "打开 百度 网站"), (TemplateMatch{"app", "百度", 4}));
  // Without literal text a template would accept any utterance, so it is refused.
  EXPECT_EQ(match_template("{x}", "anything"), std::nullopt);
  // The full stop is noise and leaves no literal text, so this is refused like the bare
  // placeholder.
  EXPECT_EQ(match_template("{x}。", "anything"), std::nullopt);
  EXPECT_EQ(match_template("打开{app}", "关闭 Safari"), std::nullopt);
  // Both literals are there but nothing is left between them, and an empty capture is no match.
  EXPECT_EQ(match_template("打开{app}网站", "打开网站"), std::nullopt);
  EXPECT_EQ(match_template("复制", "复制"), std::nullopt);
}

// Captures are applied one after another to the result so far. {a} first turns "{a}-{a}-{b}" into
// "{b}-{b}-{b}", and {b} then makes it "x-x-x"; the reverse order would leave {b} standing where
// {a} was. Text and app names are filled in, while the key of a combination keeps its braces.
TEST(SubstituteSteps, EveryOccurrenceInCaptureOrder) {
  const Steps steps = {type_text("{a}-{a}-{b}"), open_app("{b}.app"),
                       keys({KeyModifier::Cmd}, "{a}"), delay(7)};
  const std::vector<Capture> captures = {{"a", "{b}"}, {"b", "x"}};
  const Steps expected = {type_text("x-x-x"), open_app("x.app"), keys({KeyModifier::Cmd}, "{a}"),
                          delay(7)};
  EXPECT_EQ(substitute_steps(steps, captures), expected);
}

}  // namespace
}  // namespace kestrival::core::macros

namespace kestrival::core::macros {
namespace {

// Requires a match but not a particular macro, so a change to the built-in triggers that strands a
// seed fails here under that seed's name.
TEST(MacroMatchFuzzSeeds, EachMatchesABuiltInMacro) {
  const auto builtins = default_voice_macros();
  for (const auto& seed : testkit::fuzz_seeds("kestrival-core", "macro_match")) {
    SCOPED_TRACE(seed.name);
    EXPECT_TRUE(match_voice_macro(builtins, seed.text()).has_value());
  }
}

}  // namespace
}  // namespace kestrival::core::macros
