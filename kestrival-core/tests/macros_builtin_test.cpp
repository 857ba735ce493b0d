// The built-in macro set, checked row by row, and the merge of a stored list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrival/core/macros.hpp"

namespace kestrival::core::macros {
namespace {

using input::KeyModifier;
using input::MacroStep;

// Steps in a short notation: "cmd+shift+z", "backspace", "delay 50", "open_app 微信", "type 微信",
// joined by " ; ".
std::string describe(const MacroStep& step) {
  struct Describe {
    std::string operator()(const MacroStep::KeyCombo& combo) const {
      std::string out;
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

std::string describe(const std::vector<MacroStep>& steps) {
  std::string out;
  for (const auto& step : steps)
    out += (out.empty() ? "" : " ; ") + describe(step);
  return out;
}

struct BuiltinRow {
  const char* id;
  const char* name;
  std::vector<std::string> triggers;
  const char* steps;
};

const std::vector<BuiltinRow>& builtin_rows() {
  static const std::vector<BuiltinRow> rows = {
      {"builtin-copy", "复制", {"复制", "拷贝", "copy"}, "cmd+c"},
      {"builtin-paste", "粘贴", {"粘贴", "粘帖", "paste"}, "cmd+v"},
      {"builtin-paste-plain", "纯文本粘贴", {"纯文本粘贴", "无格式粘贴"}, "cmd+alt+shift+v"},
      {"builtin-cut", "剪切", {"剪切", "剪贴", "cut"}, "cmd+x"},
      {"builtin-select-all", "全选", {"全选", "全部选中", "全选内容", "select all"}, "cmd+a"},
      {"builtin-clear-all",
       "全选删除 / 清空",
       {"全选删除", "全部删除", "清空", "清空内容", "全部删掉"},
       "cmd+a ; delay 50 ; backspace"},
      {"builtin-undo", "撤销", {"撤销", "撤回", "undo"}, "cmd+z"},
      {"builtin-redo", "重做 / 恢复", {"重做", "恢复", "取消撤销", "redo"}, "cmd+shift+z"},
      {"builtin-save", "保存", {"保存", "存盘", "save"}, "cmd+s"},
      {"builtin-save-as", "另存为", {"另存为", "save as"}, "cmd+shift+s"},
      {"builtin-find", "查找 / 搜索", {"查找", "搜索", "页内查找", "页内搜索", "find"}, "cmd+f"},
      {"builtin-replace", "查找替换", {"替换", "查找替换", "replace"}, "cmd+alt+f"},
      {"builtin-print", "打印", {"打印", "print"}, "cmd+p"},
      {"builtin-bold", "加粗", {"加粗", "粗体", "bold"}, "cmd+b"},
      {"builtin-italic", "斜体", {"斜体", "italic"}, "cmd+i"},
      {"builtin-underline", "下划线", {"下划线", "underline"}, "cmd+u"},
      {"builtin-backspace",
       "删除 / 退格",
       {"删除", "删掉", "退格", "回退", "backspace"},
       "backspace"},
      {"builtin-forward-delete", "向后删除", {"向后删除", "删除后面", "delete"}, "delete"},
      {"builtin-enter", "回车 / 发送", {"回车", "换行", "确认", "确定", "发送", "enter"}, "enter"},
      {"builtin-space", "空格 / 播放暂停", {"空格", "播放", "暂停", "space"}, "space"},
      {"builtin-escape", "取消 / ESC", {"取消", "esc", "退出选择"}, "escape"},
      {"builtin-tab", "缩进 / Tab", {"缩进", "跳格", "tab"}, "tab"},
      {"builtin-shift-tab", "取消缩进", {"取消缩进", "反缩进", "shift tab"}, "shift+tab"},
      {"builtin-up", "向上 / 上键", {"向上", "上移", "上键", "方向上"}, "up"},
      {"builtin-down", "向下 / 下键", {"向下", "下移", "下键", "方向下"}, "down"},
      {"builtin-left", "向左 / 左键", {"向左", "左移", "左键", "方向左"}, "left"},
      {"builtin-right", "向右 / 右键", {"向右", "右移", "右键", "方向右"}, "right"},
      {"builtin-page-up", "上一页", {"上一页", "向上翻页", "上翻页", "page up"}, "pageup"},
      {"builtin-page-down", "下一页", {"下一页", "向下翻页", "下翻页", "page down"}, "pagedown"},
      {"builtin-top", "回到顶部", {"回到顶部", "跳到顶部", "最上面", "home"}, "cmd+up"},
      {"builtin-bottom", "回到底部", {"回到底部", "跳到底部", "最下面", "end"}, "cmd+down"},
      {"builtin-new", "新建", {"新建", "新建窗口", "new"}, "cmd+n"},
      {"builtin-new-tab", "新建标签页", {"新建标签", "新建标签页", "新标签", "new tab"}, "cmd+t"},
      {"builtin-close",
       "关闭窗口 / 标签",
       {"关闭", "关闭标签", "关闭标签页", "关闭窗口", "关闭页面", "close"},
       "cmd+w"},
      {"builtin-reopen-tab",
       "恢复关闭的标签",
       {"恢复标签", "恢复页面", "重新打开标签"},
       "cmd+shift+t"},
      {"builtin-refresh", "刷新", {"刷新", "刷新页面", "刷新网页", "refresh", "reload"}, "cmd+r"},
      {"builtin-hard-refresh", "强制刷新", {"强制刷新", "强刷"}, "cmd+shift+r"},
      {"builtin-quit", "退出应用", {"退出", "退出应用", "退出软件", "quit"}, "cmd+q"},
      {"builtin-minimize", "最小化窗口", {"最小化", "最小化窗口", "收起窗口"}, "cmd+m"},
      {"builtin-hide", "隐藏窗口", {"隐藏", "隐藏窗口", "隐藏应用"}, "cmd+h"},
      {"builtin-switch-app", "切换应用", {"切换应用", "切换窗口", "切屏"}, "cmd+tab"},
      {"builtin-next-tab", "下一个标签页", {"下一个标签", "下一个标签页", "右标签"}, "ctrl+tab"},
      {"builtin-prev-tab",
       "上一个标签页",
       {"上一个标签", "上一个标签页", "左标签"},
       "ctrl+shift+tab"},
      {"builtin-zoom-in", "放大", {"放大", "字体放大", "zoom in"}, "cmd+="},
      {"builtin-zoom-out", "缩小", {"缩小", "字体缩小", "zoom out"}, "cmd+-"},
      {"builtin-zoom-reset", "还原缩放", {"还原缩放", "重置缩放", "默认大小"}, "cmd+0"},
      {"builtin-fullscreen",
       "切换全屏",
       {"全屏", "退出全屏", "切换全屏", "fullscreen"},
       "ctrl+cmd+f"},
      {"builtin-back", "后退", {"后退", "返回上一页"}, "cmd+["},
      {"builtin-forward", "前进", {"前进", "前进一页"}, "cmd+]"},
      {"builtin-open-wechat", "打开微信", {"打开微信", "启动微信"}, "open_app 微信"},
      {"builtin-open-any-app",
       "打开任意应用（通配模板）",
       {"打开{app}", "启动{app}"},
       "open_app {app}"},
      {"builtin-spotlight", "聚焦搜索", {"聚焦", "聚焦搜索", "搜索应用", "spotlight"}, "cmd+space"},
      {"builtin-screenshot",
       "区域截屏",
       {"截屏", "截图", "区域截屏", "区域截图", "screenshot"},
       "cmd+shift+4"},
      {"builtin-screenshot-full", "全屏截图", {"全屏截图", "全屏截屏"}, "cmd+shift+3"},
      {"builtin-emoji", "表情面板", {"表情", "打开表情", "emoji"}, "ctrl+cmd+space"},
      {"builtin-lock-screen", "锁屏", {"锁屏", "锁定屏幕"}, "ctrl+cmd+q"},
  };
  return rows;
}

TEST(DefaultVoiceMacros, MatchTheBuiltinTableInOrder) {
  const auto macros = default_voice_macros();
  const auto& rows = builtin_rows();
  ASSERT_EQ(macros.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(macros[i].id, rows[i].id);
    EXPECT_EQ(macros[i].name, rows[i].name);
    EXPECT_TRUE(macros[i].enabled);
    EXPECT_EQ(macros[i].triggers, rows[i].triggers);
    EXPECT_EQ(describe(macros[i].steps), rows[i].steps);
  }
}

TEST(DefaultVoiceMacros, EachCallBuildsAFreshEqualList) {
  auto first = default_voice_macros();
  first[0].triggers.clear();
  EXPECT_EQ(default_voice_macros()[0].triggers.size(), 3u);
}

TEST(KeyMacro, BuildsOneEnabledKeyCombination) {
  const VoiceMacro macro =
      key_macro("x", "名字", {"b", "a"}, {KeyModifier::Ctrl, KeyModifier::Cmd}, "f");
  EXPECT_EQ(macro, (VoiceMacro{"x",
                               "名字",
                               true,
                               {"b", "a"},
                               {MacroStep::KeyCombo{{KeyModifier::Ctrl, KeyModifier::Cmd}, "f"}}}));
}

const MacroStep kSpotlight = MacroStep::KeyCombo{{KeyModifier::Cmd}, "space"};
const MacroStep kEnter = MacroStep::KeyCombo{{}, "enter"};

VoiceMacro user_macro(std::vector<MacroStep> steps) {
  return VoiceMacro{"user-1", "打开微信吧", false, {"开微信"}, std::move(steps)};
}

TEST(MergeMissingBuiltinMacros, LegacyLaunchMacros) {
  struct Case {
    const char* name;
    std::vector<MacroStep> steps;
    std::vector<MacroStep> expect;
  };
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
    ASSERT_EQ(macros.size(), 57u);
    VoiceMacro expect = user_macro(c.steps);
    expect.steps = c.expect;
    EXPECT_EQ(macros[0], expect);
  }
}

TEST(MergeMissingBuiltinMacros, AppendsMissingBuiltinsInOrderAndKeepsStoredOnes) {
  const VoiceMacro mine = user_macro({MacroStep::TypeText{"hi"}});
  const VoiceMacro stored_copy{"builtin-copy", "旧复制", false, {"拷贝"}, {}};
  std::vector<VoiceMacro> macros = {mine, stored_copy};
  merge_missing_builtin_macros(macros);

  auto expect = default_voice_macros();
  expect.erase(expect.begin());
  expect.insert(expect.begin(), {mine, stored_copy});
  EXPECT_EQ(macros, expect);

  // A second merge finds nothing to add.
  merge_missing_builtin_macros(macros);
  EXPECT_EQ(macros, expect);
}

TEST(MergeMissingBuiltinMacros, IdsCompareExactly) {
  std::vector<VoiceMacro> macros = {VoiceMacro{"Builtin-Copy", "x", true, {}, {}}};
  merge_missing_builtin_macros(macros);
  ASSERT_EQ(macros.size(), 57u);
  EXPECT_EQ(macros[1].id, "builtin-copy");
}

TEST(MergeMissingBuiltinMacros, EmptyListBecomesTheBuiltins) {
  std::vector<VoiceMacro> macros;
  merge_missing_builtin_macros(macros);
  EXPECT_EQ(macros, default_voice_macros());
}

}  // namespace
}  // namespace kestrival::core::macros
