/*
 * Checks three string helpers for application names: one trims a query, one lists the names to try
 * for it, one folds a name into a key for comparison. Each test walks its own table and shares no
 * state with the others.
 */
#include "kestrival/input/app_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrival::input {
namespace {

using Names = std::vector<std::string>;

// Repeats are dropped ignoring case, not by normalized key: "chrome" loses the alias "Chrome", yet
// "System-Settings" keeps "System Settings". Order counts, and an unknown or empty name gives only
// itself.
TEST(AppNameCandidates, TheNameThenItsAliasGroupsWithoutRepeats) {
  const std::pair<const char*, Names> cases[] = {
      {"微信", {"微信", "WeChat"}},
      {"Wechat", {"Wechat", "微信"}},
      {"chrome", {"chrome", "Google Chrome"}},
      {"Google Chrome", {"Google Chrome", "Chrome"}},
      {"终端", {"终端", "Terminal", "iTerm", "Warp"}},
      {"浏览器", {"浏览器", "Safari", "Google Chrome", "Microsoft Edge", "Arc", "Firefox"}},
      {"Visual Studio Code", {"Visual Studio Code", "Code"}},
      {"System-Settings", {"System-Settings", "System Settings", "System Preferences", "系统设置"}},
      {"QQ音乐", {"QQ音乐", "QQMusic"}},
      {"剪映", {"剪映", "JianyingPro", "CapCut", "剪映专业版"}},
      {"WPS", {"WPS", "wpsoffice", "WPS Office"}},
      {"网易", {"网易"}},
      {"", {""}},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(app_name_candidates(name), expected);
  }
}

// Mixed blanks, quotes and stops go from both ends, but 、 ： ； stay.
TEST(CleanAppQuery, TrimsSpokenPunctuationOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"  微信。", "微信"},
      {"“微信”！", "微信"},
      {"「飞书」", "飞书"},
      {"'Safari', ", "Safari"},
      {"\u3000QQ？\t", "QQ"},
      {"，钉钉，", "钉钉"},
      {"微信、", "微信、"},
      {"：微信；", "：微信；"},
      {"Google. Chrome", "Google. Chrome"},
      {"  。 ", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(clean_app_query(text), expected);
  }
}

// Lowering covers non-ASCII letters and can lengthen the text: İ becomes i plus a combining dot.
TEST(NormalizeAppKey, DropsSpacesDashesUnderscoresAndLowers) {
  const std::pair<const char*, const char*> cases[] = {
      {"Visual Studio Code", "visualstudiocode"},
      {"Activity-Monitor_App", "activitymonitorapp"},
      {"QQ音乐", "qq音乐"},
      {"ÉCOLE\u00A0Ä", "écoleä"},
      {"İ", "i\u0307"},
      {" -_ ", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalize_app_key(text), expected);
  }
}

}  // namespace
}  // namespace kestrival::input
