// The built-in macro set, checked for what its users rely on, and the merge of a stored list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kestrival/core/macros.hpp"
#include "kestrival/core/macros/matching.hpp"
#include "kestrival/input/key_combo.hpp"

namespace kestrival::core::macros {
namespace {

using input::KeyModifier;
using input::MacroStep;

// Steps in a short notation: "cmd+shift+z", "backspace", "delay 50", "open_app 微信", "type 微信",
// joined by " ; ".
std::string describe(const MacroStep& step) {
  // One overload stands for each step kind. std::visit needs a call for every alternative, so a
  // new kind that no overload accepts stops the test from compiling.
  struct Describe {
    std::string operator()(const MacroStep::KeyCombo& combo) const {
      std::string out;
      // Modifiers keep their stored order and each is followed by "+": {Ctrl, Cmd} with "q" gives
      // "ctrl+cmd+q", and no modifiers leaves the bare key, as in "backspace".
      for (KeyModifier modifier : combo.modifiers) {
        out += std::string(input::json_name(modifier)) + "+";
      }
      return out + combo.key;
    }
    std::string operator()(const MacroStep::TypeText& typed) const { return "type " + typed.text; }
    std::string operator()(const MacroStep::OpenApp& open) const { return "open_app " + open.app; }
    std::string operator()(const MacroStep::Delay& delay) const {
      return "delay " + std::to_string(delay.ms);
    }
  };
  return std::visit(Describe{}, step.value);
}

// The separator goes in once there is text before it, so three steps give "cmd+a ; delay 50 ;
// backspace" and an empty list gives "".
std::string describe(const std::vector<MacroStep>& steps) {
  std::string out;
  for (const auto& step : steps)
    out += (out.empty() ? "" : " ; ") + describe(step);
  return out;
}

TEST(DefaultVoiceMacros, FiftySixEnabledMacrosWithDistinctBuiltinIds) {
  const auto macros = default_voice_macros();
  // The merge tests below count on this number too: one stored user macro plus 56 built-ins makes
  // their 57. Adding a built-in means changing both.
  ASSERT_EQ(macros.size(), 56u);
  std::set<std::string> ids;
  for (const auto& macro : macros) {
    SCOPED_TRACE(macro.id);
    EXPECT_TRUE(macro.id.starts_with("builtin-"));
    // insert reports false in second when the set already holds the id, so a duplicate fails at
    // the macro that repeats it.
    EXPECT_TRUE(ids.insert(macro.id).second) << "repeated id";
    EXPECT_FALSE(macro.name.empty());
    EXPECT_TRUE(macro.enabled);
    EXPECT_FALSE(macro.triggers.empty());
    EXPECT_FALSE(macro.steps.empty());
  }
}

// A built-in that names a key the key table lacks would fail each time it is spoken.
TEST(DefaultVoiceMacros, EveryKeyTheyPressIsInTheKeyTable) {
  for (const auto& macro : default_voice_macros()) {
    for (const auto& step : macro.steps) {
      // get_if gives null for the other step kinds, which have no key to look up.
      const auto* combo = std::get_if<MacroStep::KeyCombo>(&step.value);
      if (combo == nullptr) continue;
      SCOPED_TRACE(macro.id + ": " + describe(step));
      // The lookup uses the normalized name, so a built-in may spell its key in any way that
      // normalization maps to a table entry.
      EXPECT_TRUE(input::key_code_of(input::normalize_key_name(combo->key)).has_value());
    }
  }
}

// No trigger is shadowed by an earlier macro's: saying one runs the macro it belongs to.
TEST(DefaultVoiceMacros, EachPlainTriggerSaidAloneRunsItsOwnMacro) {
  const auto macros = default_voice_macros();
  for (const auto& macro : macros) {
    for (const auto& trigger : macro.triggers) {
      // Template triggers are left out because their placeholder needs real words; the table in
      // the next test covers one with "打开 Safari".
      if (parse_template_trigger(trigger)) continue;
      SCOPED_TRACE(trigger);
      const auto resolved = match_voice_macro(macros, trigger);
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(resolved->id, macro.id);
      // A plain trigger captures nothing, so the resolved steps must equal the stored ones
      // unchanged.
      EXPECT_EQ(resolved->steps, macro.steps);
    }
  }
}

// The rows whose steps are not one plain key combination, and the ends of the fixed order.
TEST(DefaultVoiceMacros, TheirShapesAndOrder) {
  struct Case {
    std::string utterance;
    const char* id;
    const char* steps;
  };
  // "打开微信" must reach its own macro and not the general one. "打开 Safari" falls to the general
  // macro, whose step receives the captured name without the space.
  const Case cases[] = {
      {"复制", "builtin-copy", "cmd+c"},
      {"清空", "builtin-clear-all", "cmd+a ; delay 50 ; backspace"},
      {"打开微信", "builtin-open-wechat", "open_app 微信"},
      {"打开 Safari", "builtin-open-any-app", "open_app Safari"},
      {"锁屏", "builtin-lock-screen", "ctrl+cmd+q"},
  };
  const auto macros = default_voice_macros();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utterance);
    const auto resolved = match_voice_macro(macros, c.utterance);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->id, c.id);
    EXPECT_EQ(describe(resolved->steps), c.steps);
  }
  EXPECT_EQ(macros.front().id, "builtin-copy");
  EXPECT_EQ(macros.back().id, "builtin-lock-screen");
}

TEST(DefaultVoiceMacros, EachCallBuildsAFreshEqualList) {
  auto first = default_voice_macros();
  // This edits the caller's list. If the calls shared one list, the next call would show no
  // triggers for the first macro instead of three.
  first[0].triggers.clear();
  EXPECT_EQ(default_voice_macros()[0].triggers.size(), 3u);
}

TEST(KeyMacro, BuildsOneEnabledKeyCombination) {
  // The triggers are given as "b" before "a", so a helper that sorted them would fail the
  // comparison.
  const VoiceMacro macro =
      key_macro("x", "名字", {"b", "a"}, {KeyModifier::Ctrl, KeyModifier::Cmd}, "f");
  EXPECT_EQ(macro, (VoiceMacro{"x",
                               "名字",
                               true,
                               {"b", "a"},
                               {MacroStep::KeyCombo{{KeyModifier::Ctrl, KeyModifier::Cmd}, "f"}}}));
}

// These two are the usual first and last steps of the launch sequence that the merge turns into
// one OpenApp step.
const MacroStep kSpotlight = MacroStep::KeyCombo{{KeyModifier::Cmd}, "space"};
const MacroStep kEnter = MacroStep::KeyCombo{{}, "enter"};

// The macro is disabled and has an id outside the built-in set, so comparing it whole shows
// whether the merge altered its id, name, enabled flag or triggers.
VoiceMacro user_macro(std::vector<MacroStep> steps) {
  return VoiceMacro{"user-1", "打开微信吧", false, {"开微信"}, std::move(steps)};
}

// The cases mark out the rule. Three to five steps are rewritten when they begin with cmd+space or
// a lone win key, end with a bare enter and hold a non-blank text; key names ignore case. Six
// steps, two steps, an extra modifier, blank text or a step after enter leave the macro as it was.
TEST(MergeMissingBuiltinMacros, LegacyLaunchMacros) {
  // steps is what the stored macro holds before the merge and expect what it holds after it. The
  // cases named "stay" repeat the same steps in both.
  struct Case {
    const char* name;
    std::vector<MacroStep> steps;
    std::vector<MacroStep> expect;
  };
  // The padded " 微信 " must give this same step, so the app name is trimmed when it is taken from
  // the typed text.
  const std::vector<MacroStep> wechat = {MacroStep::OpenApp{"微信"}};
  const Case cases[] = {
      {"spotlight, name, enter", {kSpotlight, MacroStep::TypeText{"微信"}, kEnter}, wechat},
      {"capitals, delays and padded name",
       {MacroStep::KeyCombo{{KeyModifier::Cmd}, "SPACE"}, MacroStep::Delay{300},
        MacroStep::TypeText{" 微信 "}, MacroStep::Delay{300}, MacroStep::KeyCombo{{}, "Enter"}},
       wechat},
      {"lone win key",
       {MacroStep::KeyCombo{{}, "WIN"}, MacroStep::TypeText{"微信"}, kEnter},
       wechat},
      {"first non-blank text names the app",
       {kSpotlight, MacroStep::TypeText{" \u3000"}, MacroStep::TypeText{"Safari"},
        MacroStep::TypeText{"微信"}, kEnter},
       {MacroStep::OpenApp{"Safari"}}},
      {"six steps stay",
       {kSpotlight, MacroStep::Delay{1}, MacroStep::Delay{1}, MacroStep::TypeText{"微信"},
        MacroStep::Delay{1}, kEnter},
       {kSpotlight, MacroStep::Delay{1}, MacroStep::Delay{1}, MacroStep::TypeText{"微信"},
        MacroStep::Delay{1}, kEnter}},
      {"two steps stay", {kSpotlight, kEnter}, {kSpotlight, kEnter}},
      {"blank texts stay",
       {kSpotlight, MacroStep::TypeText{"  "}, kEnter},
       {kSpotlight, MacroStep::TypeText{"  "}, kEnter}},
      {"cmd+shift+space stays",
       {MacroStep::KeyCombo{{KeyModifier::Cmd, KeyModifier::Shift}, "space"},
        MacroStep::TypeText{"微信"}, kEnter},
       {MacroStep::KeyCombo{{KeyModifier::Cmd, KeyModifier::Shift}, "space"},
        MacroStep::TypeText{"微信"}, kEnter}},
      {"cmd+win stays",
       {MacroStep::KeyCombo{{KeyModifier::Cmd}, "win"}, MacroStep::TypeText{"微信"}, kEnter},
       {MacroStep::KeyCombo{{KeyModifier::Cmd}, "win"}, MacroStep::TypeText{"微信"}, kEnter}},
      {"cmd+enter last stays",
       {kSpotlight, MacroStep::TypeText{"微信"}, MacroStep::KeyCombo{{KeyModifier::Cmd}, "enter"}},
       {kSpotlight, MacroStep::TypeText{"微信"}, MacroStep::KeyCombo{{KeyModifier::Cmd}, "enter"}}},
      {"enter not last stays",
       {kSpotlight, MacroStep::TypeText{"微信"}, kEnter, MacroStep::Delay{5}},
       {kSpotlight, MacroStep::TypeText{"微信"}, kEnter, MacroStep::Delay{5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VoiceMacro> macros = {user_macro(c.steps)};
    merge_missing_builtin_macros(macros);
    // The user macro is rewritten in place: 1 + 56 = 57, so it is neither dropped nor taken for a
    // built-in.
    ASSERT_EQ(macros.size(), 57u);
    // Replacing just the steps in a fresh copy makes the comparison below cover the other fields,
    // which must survive the rewrite.
    VoiceMacro expect = user_macro(c.steps);
    expect.steps = c.expect;
    EXPECT_EQ(macros[0], expect);
  }
}

TEST(MergeMissingBuiltinMacros, AppendsMissingBuiltinsInOrderAndKeepsStoredOnes) {
  const VoiceMacro mine = user_macro({MacroStep::TypeText{"hi"}});
  // Apart from the id, this entry differs from the real built-in in name, enabled flag, triggers
  // and steps, so a merge that refreshed stored built-ins would show up.
  const VoiceMacro stored_copy{"builtin-copy", "旧复制", false, {"拷贝"}, {}};
  std::vector<VoiceMacro> macros = {mine, stored_copy};
  merge_missing_builtin_macros(macros);

  auto expect = default_voice_macros();
  // The first default is builtin-copy, which the stored entry already covers. Dropping it leaves
  // 55, and the two stored macros go in front in their own order, giving 57 in all.
  expect.erase(expect.begin());
  expect.insert(expect.begin(), {mine, stored_copy});
  EXPECT_EQ(macros, expect);

  // A second merge finds nothing to add.
  merge_missing_builtin_macros(macros);
  EXPECT_EQ(macros, expect);
}

TEST(MergeMissingBuiltinMacros, IdsCompareExactly) {
  // The capital letters make this a different id, so builtin-copy still counts as missing and is
  // appended at index 1. A comparison that ignored case would end with 56 macros.
  std::vector<VoiceMacro> macros = {VoiceMacro{"Builtin-Copy", "x", true, {}, {}}};
  merge_missing_builtin_macros(macros);
  ASSERT_EQ(macros.size(), 57u);
  EXPECT_EQ(macros[1].id, "builtin-copy");
}

TEST(MergeMissingBuiltinMacros, EmptyListBecomesTheBuiltins) {
  std::vector<VoiceMacro> macros;
  // With nothing stored, all the built-ins are missing, so the result must equal the default list
  // in content and order.
  merge_missing_builtin_macros(macros);
  EXPECT_EQ(macros, default_voice_macros());
}

}  // namespace
}  // namespace kestrival::core::macros
