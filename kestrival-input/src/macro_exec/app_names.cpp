/*
 * Prepares application names for matching: trims what surrounds a query, reduces names to
 * comparison keys and expands a name through a table of aliases. open_application cleans the query
 * first; the candidates are then looked up by normalized key. Their order carries meaning, since
 * the name as given stays first and candidate_keys marks that one as primary.
 */
#include "kestrival/input/app_names.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "kestrival/base/text.hpp"

namespace kestrival::input {
namespace {

// One matching alias adds the whole list of names. Aliases are compared with normalized keys, so
// one containing a hyphen or underscore would never match.
struct AliasGroup {
  std::initializer_list<std::string_view> aliases;  // keys: lower case, no spaces
  std::initializer_list<std::string_view> names;    // the candidates they add, in order
};

// The size is part of the type, so adding a group beyond it does not compile until the number is
// raised. The order of names within a group is the order in which they are tried and ranked.
const std::array<AliasGroup, 33> kAliasGroups = {{
    {{"微信", "wechat"}, {"WeChat", "微信"}},
    {{"企业微信", "wecom", "wxwork"}, {"WeCom", "企业微信"}},
    {{"飞书", "飞书会议", "lark", "feishu"}, {"Lark", "Feishu", "飞书"}},
    {{"钉钉", "dingtalk"}, {"DingTalk", "钉钉"}},
    {{"腾讯会议", "tencentmeeting", "voov"}, {"TencentMeeting", "腾讯会议"}},
    {{"qq"}, {"QQ"}},
    {{"qq音乐", "qqmusic"}, {"QQMusic", "QQ音乐"}},
    {{"网易云音乐", "neteasemusic"}, {"NeteaseMusic", "网易云音乐"}},
    {{"浏览器", "browser"}, {"Safari", "Google Chrome", "Microsoft Edge", "Arc", "Firefox"}},
    {{"谷歌浏览器", "谷歌", "chrome", "googlechrome"}, {"Google Chrome", "Chrome"}},
    {{"edge", "微软浏览器"}, {"Microsoft Edge", "Edge"}},
    {{"safari", "苹果浏览器"}, {"Safari"}},
    {{"vscode", "code", "visualstudiocode"}, {"Visual Studio Code", "Code"}},
    {{"设置", "系统设置", "系统偏好设置", "settings", "systemsettings"},
     {"System Settings", "System Preferences", "系统设置"}},
    {{"访达", "finder", "文件管理", "资源管理器"}, {"Finder", "访达"}},
    {{"终端", "terminal", "命令行"}, {"Terminal", "iTerm", "Warp", "终端"}},
    {{"备忘录", "笔记", "notes"}, {"Notes", "备忘录"}},
    {{"日历", "calendar"}, {"Calendar", "日历"}},
    {{"提醒事项", "reminders"}, {"Reminders", "提醒事项"}},
    {{"邮件", "mail"}, {"Mail", "邮件"}},
    {{"信息", "短信", "messages"}, {"Messages", "信息"}},
    {{"音乐", "music"}, {"Music", "音乐"}},
    {{"照片", "相册", "photos"}, {"Photos", "照片"}},
    {{"预览", "preview"}, {"Preview", "预览"}},
    {{"计算器", "calculator"}, {"Calculator", "计算器"}},
    {{"活动监视器", "任务管理器", "activitymonitor"}, {"Activity Monitor", "活动监视器"}},
    {{"剪映", "jianying", "capcut"}, {"JianyingPro", "CapCut", "剪映专业版"}},
    {{"wps", "wpsoffice"}, {"wpsoffice", "WPS Office"}},
    {{"word", "微软word"}, {"Microsoft Word", "Word"}},
    {{"excel", "微软excel"}, {"Microsoft Excel", "Excel"}},
    {{"ppt", "powerpoint"}, {"Microsoft PowerPoint", "PowerPoint"}},
    {{"应用商店", "appstore"}, {"App Store"}},
    {{"快捷指令", "shortcuts"}, {"Shortcuts", "快捷指令"}},
}};

// Braces are left out, so open_application can still see an unfilled placeholder after cleaning.
// Slashes and "~" are left out too, which keeps paths whole.
constexpr std::u32string_view kTrimmed =
    U"!\"',.?\u2018\u2019\u201C\u201D\u3002\u300C\u300D\uFF01\uFF0C\uFF1F";

}  // namespace

bool is_app_query_trim_char(char32_t c) {
  return text::is_white_space(c) || kTrimmed.find(c) != std::u32string_view::npos;
}

std::string clean_app_query(std::string_view app) {
  // The starting values are crossed on purpose: if every character is trimmed, start stays past
  // end and the result is empty. Trimmed characters between kept ones survive, so "'Foo, Bar!'"
  // becomes "Foo, Bar".
  std::size_t start = app.size();
  std::size_t end = 0;
  for (const text::CodePoint& c : text::chars(app)) {
    if (is_app_query_trim_char(c.value)) continue;
    start = std::min(start, c.start);
    end = c.end;
  }
  return start < end ? std::string(app.substr(start, end - start)) : std::string();
}

std::string normalize_app_key(std::string_view name) {
  std::string key;
  for (const text::CodePoint& c : text::chars(name)) {
    // Separators vanish, so "Visual-Studio_Code" and "visual studio code" share the key
    // "visualstudiocode". A name made only of separators gives an empty key, which callers must
    // handle.
    if (text::is_white_space(c.value) || c.value == U'-' || c.value == U'_') continue;
    text::append_lowercase(key, c.value);
  }
  return key;
}

std::vector<std::string> app_name_candidates(std::string_view name) {
  std::vector<std::string> names{std::string(name)};
  const std::string key = normalize_app_key(name);
  for (const AliasGroup& group : kAliasGroups) {
    // The loop does not stop at the first matching group; an alias listed in several would collect
    // the names of each.
    if (std::ranges::find(group.aliases, key) == group.aliases.end()) continue;
    for (std::string_view added : group.names) {
      // Duplicates are judged on the names, not on their keys. "wechat" yields "wechat" and "微信",
      // as "WeChat" differs only in case; "google-chrome" still gains "Google Chrome".
      const bool listed = std::ranges::any_of(
          names, [&](const std::string& n) { return text::eq_ignore_ascii_case(n, added); });
      if (!listed) names.emplace_back(added);
    }
  }
  return names;
}

}  // namespace kestrival::input
