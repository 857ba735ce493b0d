// The built-in macro set. Row order matters: the exact matcher takes the first of triggers that
// normalise alike, and the merge appends missing built-ins in this order.
#include "kestrival/core/macros.hpp"

namespace kestrival::core::macros {
namespace {

using input::KeyModifier;
using input::MacroStep;

constexpr KeyModifier kCmd = KeyModifier::Cmd;
constexpr KeyModifier kCtrl = KeyModifier::Ctrl;
constexpr KeyModifier kAlt = KeyModifier::Alt;
constexpr KeyModifier kShift = KeyModifier::Shift;

// Puts every built-in together and is the one place where they are set to enabled; the two other
// helpers only wrap a single step.
VoiceMacro steps_macro(std::string id, std::string name, std::vector<std::string> triggers,
                       std::vector<MacroStep> steps) {
  return VoiceMacro{std::move(id), std::move(name), true, std::move(triggers), std::move(steps)};
}

VoiceMacro open_app_macro(std::string id, std::string name, std::vector<std::string> triggers,
                          std::string app) {
  return steps_macro(std::move(id), std::move(name), std::move(triggers),
                     {MacroStep::OpenApp{std::move(app)}});
}

// Each append function adds its rows at the end, so the row order here and the call order in
// default_voice_macros together fix the list's order.
void append_editing(std::vector<VoiceMacro>& out) {
  out.push_back(key_macro("builtin-copy", "复制", {"复制", "拷贝", "copy"}, {kCmd}, "c"));
  out.push_back(key_macro("builtin-paste", "粘贴", {"粘贴", "粘帖", "paste"}, {kCmd}, "v"));
  out.push_back(key_macro("builtin-paste-plain", "纯文本粘贴", {"纯文本粘贴", "无格式粘贴"},
                          {kCmd, kAlt, kShift}, "v"));
  out.push_back(key_macro("builtin-cut", "剪切", {"剪切", "剪贴", "cut"}, {kCmd}, "x"));
  out.push_back(key_macro("builtin-select-all", "全选",
                          {"全选", "全部选中", "全选内容", "select all"}, {kCmd}, "a"));
  // The one built-in with more than one step: select all, wait 50 ms, then backspace. Without the
  // selection made first, backspace would remove only what precedes the cursor.
  out.push_back(steps_macro("builtin-clear-all", "全选删除 / 清空",
                            {"全选删除", "全部删除", "清空", "清空内容", "全部删掉"},
                            {MacroStep::KeyCombo{{kCmd}, "a"}, MacroStep::Delay{50},
                             MacroStep::KeyCombo{{}, "backspace"}}));
  out.push_back(key_macro("builtin-undo", "撤销", {"撤销", "撤回", "undo"}, {kCmd}, "z"));
  // 恢复 alone means redo, while 恢复标签 and 恢复页面 reopen a tab; the chain matcher tries the longer
  // trigger first.
  out.push_back(key_macro("builtin-redo", "重做 / 恢复", {"重做", "恢复", "取消撤销", "redo"},
                          {kCmd, kShift}, "z"));
  out.push_back(key_macro("builtin-save", "保存", {"保存", "存盘", "save"}, {kCmd}, "s"));
  out.push_back(key_macro("builtin-save-as", "另存为", {"另存为", "save as"}, {kCmd, kShift}, "s"));
  out.push_back(key_macro("builtin-find", "查找 / 搜索",
                          {"查找", "搜索", "页内查找", "页内搜索", "find"}, {kCmd}, "f"));
  out.push_back(
      key_macro("builtin-replace", "查找替换", {"替换", "查找替换", "replace"}, {kCmd, kAlt}, "f"));
  out.push_back(key_macro("builtin-print", "打印", {"打印", "print"}, {kCmd}, "p"));
  out.push_back(key_macro("builtin-bold", "加粗", {"加粗", "粗体", "bold"}, {kCmd}, "b"));
  out.push_back(key_macro("builtin-italic", "斜体", {"斜体", "italic"}, {kCmd}, "i"));
  out.push_back(key_macro("builtin-underline", "下划线", {"下划线", "underline"}, {kCmd}, "u"));
}

void append_keys(std::vector<VoiceMacro>& out) {
  // An empty modifier list presses the key alone.
  out.push_back(key_macro("builtin-backspace", "删除 / 退格",
                          {"删除", "删掉", "退格", "回退", "backspace"}, {}, "backspace"));
  // The English word delete belongs to this forward-deleting row, while 删除 is a trigger of
  // backspace.
  out.push_back(key_macro("builtin-forward-delete", "向后删除", {"向后删除", "删除后面", "delete"},
                          {}, "delete"));
  // All of these press the same key, so whether it sends, confirms or breaks the line is up to the
  // focused application.
  out.push_back(key_macro("builtin-enter", "回车 / 发送",
                          {"回车", "换行", "确认", "确定", "发送", "enter"}, {}, "enter"));
  // 播放 and 暂停 both send a plain space, a toggle in the usual players, so the phrase does not
  // settle which state results.
  out.push_back(key_macro("builtin-space", "空格 / 播放暂停", {"空格", "播放", "暂停", "space"}, {},
                          "space"));
  out.push_back(
      key_macro("builtin-escape", "取消 / ESC", {"取消", "esc", "退出选择"}, {}, "escape"));
  out.push_back(key_macro("builtin-tab", "缩进 / Tab", {"缩进", "跳格", "tab"}, {}, "tab"));
  out.push_back(key_macro("builtin-shift-tab", "取消缩进", {"取消缩进", "反缩进", "shift tab"},
                          {kShift}, "tab"));
  out.push_back(
      key_macro("builtin-up", "向上 / 上键", {"向上", "上移", "上键", "方向上"}, {}, "up"));
  out.push_back(
      key_macro("builtin-down", "向下 / 下键", {"向下", "下移", "下键", "方向下"}, {}, "down"));
  out.push_back(
      key_macro("builtin-left", "向左 / 左键", {"向左", "左移", "左键", "方向左"}, {}, "left"));
  out.push_back(
      key_macro("builtin-right", "向右 / 右键", {"向右", "右移", "右键", "方向右"}, {}, "right"));
  out.push_back(key_macro("builtin-page-up", "上一页", {"上一页", "向上翻页", "上翻页", "page up"},
                          {}, "pageup"));
  out.push_back(key_macro("builtin-page-down", "下一页",
                          {"下一页", "向下翻页", "下翻页", "page down"}, {}, "pagedown"));
  // The triggers home and end, in this row and the next, send Cmd with an arrow key, not the Home
  // and End keys.
  out.push_back(key_macro("builtin-top", "回到顶部", {"回到顶部", "跳到顶部", "最上面", "home"},
                          {kCmd}, "up"));
  out.push_back(key_macro("builtin-bottom", "回到底部", {"回到底部", "跳到底部", "最下面", "end"},
                          {kCmd}, "down"));
}

void append_windows(std::vector<VoiceMacro>& out) {
  out.push_back(key_macro("builtin-new", "新建", {"新建", "新建窗口", "new"}, {kCmd}, "n"));
  out.push_back(key_macro("builtin-new-tab", "新建标签页",
                          {"新建标签", "新建标签页", "新标签", "new tab"}, {kCmd}, "t"));
  // Each phrase sends Cmd+W; the front application decides whether a tab or the whole window
  // closes.
  out.push_back(key_macro("builtin-close", "关闭窗口 / 标签",
                          {"关闭", "关闭标签", "关闭标签页", "关闭窗口", "关闭页面", "close"},
                          {kCmd}, "w"));
  out.push_back(key_macro("builtin-reopen-tab", "恢复关闭的标签",
                          {"恢复标签", "恢复页面", "重新打开标签"}, {kCmd, kShift}, "t"));
  out.push_back(key_macro("builtin-refresh", "刷新",
                          {"刷新", "刷新页面", "刷新网页", "refresh", "reload"}, {kCmd}, "r"));
  out.push_back(
      key_macro("builtin-hard-refresh", "强制刷新", {"强制刷新", "强刷"}, {kCmd, kShift}, "r"));
  out.push_back(
      key_macro("builtin-quit", "退出应用", {"退出", "退出应用", "退出软件", "quit"}, {kCmd}, "q"));
  out.push_back(key_macro("builtin-minimize", "最小化窗口", {"最小化", "最小化窗口", "收起窗口"},
                          {kCmd}, "m"));
  out.push_back(
      key_macro("builtin-hide", "隐藏窗口", {"隐藏", "隐藏窗口", "隐藏应用"}, {kCmd}, "h"));
  // A single Cmd+Tab goes back to the application used before, so saying it twice returns to the
  // first.
  out.push_back(
      key_macro("builtin-switch-app", "切换应用", {"切换应用", "切换窗口", "切屏"}, {kCmd}, "tab"));
  // Ctrl, not Cmd: Cmd+Tab is the application switch above. The next row adds Shift to go the
  // other way.
  out.push_back(key_macro("builtin-next-tab", "下一个标签页",
                          {"下一个标签", "下一个标签页", "右标签"}, {kCtrl}, "tab"));
  out.push_back(key_macro("builtin-prev-tab", "上一个标签页",
                          {"上一个标签", "上一个标签页", "左标签"}, {kCtrl, kShift}, "tab"));
  // Sends the = key without Shift, which applications commonly take as Cmd and plus.
  out.push_back(key_macro("builtin-zoom-in", "放大", {"放大", "字体放大", "zoom in"}, {kCmd}, "="));
  out.push_back(
      key_macro("builtin-zoom-out", "缩小", {"缩小", "字体缩小", "zoom out"}, {kCmd}, "-"));
  out.push_back(key_macro("builtin-zoom-reset", "还原缩放", {"还原缩放", "重置缩放", "默认大小"},
                          {kCmd}, "0"));
  // Entering and leaving share one toggle, so 退出全屏 said in a normal window makes it full screen.
  out.push_back(key_macro("builtin-fullscreen", "切换全屏",
                          {"全屏", "退出全屏", "切换全屏", "fullscreen"}, {kCtrl, kCmd}, "f"));
  out.push_back(key_macro("builtin-back", "后退", {"后退", "返回上一页"}, {kCmd}, "["));
  out.push_back(key_macro("builtin-forward", "前进", {"前进", "前进一页"}, {kCmd}, "]"));
}

void append_system(std::vector<VoiceMacro>& out) {
  // This fixed row lets WeChat be chained, since the chain matcher skips template triggers:
  // 打开微信然后截屏 gives OpenApp, a 50 ms delay and Cmd+Shift+4.
  out.push_back(
      open_app_macro("builtin-open-wechat", "打开微信", {"打开微信", "启动微信"}, "微信"));
  // The triggers and the step carry the same {app} placeholder; a change to one needs the other
  // changed too.
  out.push_back(open_app_macro("builtin-open-any-app", "打开任意应用（通配模板）",
                               {"打开{app}", "启动{app}"}, "{app}"));
  out.push_back(key_macro("builtin-spotlight", "聚焦搜索",
                          {"聚焦", "聚焦搜索", "搜索应用", "spotlight"}, {kCmd}, "space"));
  out.push_back(key_macro("builtin-screenshot", "区域截屏",
                          {"截屏", "截图", "区域截屏", "区域截图", "screenshot"}, {kCmd, kShift},
                          "4"));
  // In 保存并全屏截图 the chain matcher tries this 12-byte trigger before the 6-byte 全屏, so it finds save
  // plus one full screenshot, not a full-screen toggle followed by an area screenshot.
  out.push_back(key_macro("builtin-screenshot-full", "全屏截图", {"全屏截图", "全屏截屏"},
                          {kCmd, kShift}, "3"));
  out.push_back(key_macro("builtin-emoji", "表情面板", {"表情", "打开表情", "emoji"}, {kCtrl, kCmd},
                          "space"));
  // Only Ctrl separates this from the quit macro: Cmd+Q alone would close the front application.
  out.push_back(key_macro("builtin-lock-screen", "锁屏", {"锁屏", "锁定屏幕"}, {kCtrl, kCmd}, "q"));
}

}  // namespace

// Defined outside the unnamed namespace because the header declares it, which also lets the tables
// above call it before this point.
VoiceMacro key_macro(std::string id, std::string name, std::vector<std::string> triggers,
                     std::vector<input::KeyModifier> modifiers, std::string key) {
  return steps_macro(std::move(id), std::move(name), std::move(triggers),
                     {MacroStep::KeyCombo{std::move(modifiers), std::move(key)}});
}

std::vector<VoiceMacro> default_voice_macros() {
  std::vector<VoiceMacro> out;
  // 16 editing, 15 key, 18 window and 7 system macros make 56. A wrong number costs at most a
  // reallocation or spare room; the list still comes out whole.
  out.reserve(56);
  append_editing(out);
  append_keys(out);
  append_windows(out);
  append_system(out);
  return out;
}

}  // namespace kestrival::core::macros
