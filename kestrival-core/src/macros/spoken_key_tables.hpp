// The words of spoken key combinations, already lower-cased as the parser's text is.
#pragma once

#include <iterator>
#include <string_view>

#include "kestrival/input/macro_steps.hpp"

namespace kestrival::core::macros {

// At most one is removed, the first that begins the text: "按下" before "按" so 按下 command c
// leaves no stray 下.
inline constexpr std::string_view kLeadWords[] = {"按下", "按一下", "按", "敲"};

struct ModifierAlias {
  std::string_view alias;
  input::KeyModifier modifier;
};

// Tried in this order at each position; longer words come before their prefixes.
inline constexpr ModifierAlias kModifierAliases[] = {
    {"command", input::KeyModifier::Cmd},  {"cmd", input::KeyModifier::Cmd},
    {"windows", input::KeyModifier::Cmd},  {"win", input::KeyModifier::Cmd},
    {"super", input::KeyModifier::Cmd},    {"meta", input::KeyModifier::Cmd},
    {"命令键", input::KeyModifier::Cmd},   {"命令", input::KeyModifier::Cmd},
    {"苹果键", input::KeyModifier::Cmd},   {"花键", input::KeyModifier::Cmd},
    {"control", input::KeyModifier::Ctrl}, {"ctrl", input::KeyModifier::Ctrl},
    {"控制键", input::KeyModifier::Ctrl},  {"控制", input::KeyModifier::Ctrl},
    {"option", input::KeyModifier::Alt},   {"opt", input::KeyModifier::Alt},
    {"alt", input::KeyModifier::Alt},      {"shift", input::KeyModifier::Shift},
    {"上档键", input::KeyModifier::Shift}, {"上档", input::KeyModifier::Shift},
};

static_assert(std::size(kModifierAliases) == 20);

struct KeyAlias {
  std::string_view alias;
  std::string_view key;
};

// Looked up by exact equality; grouped by key.
inline constexpr KeyAlias kKeyAliases[] = {
    {"backspace", "backspace"},
    {"退格键", "backspace"},
    {"退格", "backspace"},
    {"删除键", "backspace"},
    {"删除", "backspace"},
    {"forwarddelete", "delete"},
    {"forward_delete", "delete"},
    {"delete", "delete"},
    {"del", "delete"},
    {"向后删除", "delete"},
    {"pagedown", "pagedown"},
    {"page down", "pagedown"},
    {"下一页", "pagedown"},
    {"下翻页", "pagedown"},
    {"pageup", "pageup"},
    {"page up", "pageup"},
    {"上一页", "pageup"},
    {"上翻页", "pageup"},
    {"spacebar", "space"},
    {"space", "space"},
    {"空格键", "space"},
    {"空格", "space"},
    {"escape", "escape"},
    {"esc", "escape"},
    {"退出键", "escape"},
    {"return", "enter"},
    {"enter", "enter"},
    {"回车键", "enter"},
    {"回车", "enter"},
    {"换行键", "enter"},
    {"换行", "enter"},
    {"tab键", "tab"},
    {"tab", "tab"},
    {"制表符", "tab"},
    {"制表键", "tab"},
    {"制表", "tab"},
    {"home", "home"},
    {"end", "end"},
    {"up", "up"},
    {"方向上", "up"},
    {"向上", "up"},
    {"上键", "up"},
    {"上", "up"},
    {"down", "down"},
    {"方向下", "down"},
    {"向下", "down"},
    {"下键", "down"},
    {"下", "down"},
    {"left", "left"},
    {"方向左", "left"},
    {"向左", "left"},
    {"左键", "left"},
    {"左", "left"},
    {"right", "right"},
    {"方向右", "right"},
    {"向右", "right"},
    {"右键", "right"},
    {"右", "right"},
    {"f1", "f1"},
    {"f2", "f2"},
    {"f3", "f3"},
    {"f4", "f4"},
    {"f5", "f5"},
    {"f6", "f6"},
    {"f7", "f7"},
    {"f8", "f8"},
    {"f9", "f9"},
    {"f10", "f10"},
    {"f11", "f11"},
    {"f12", "f12"},
    {"左中括号", "["},
    {"左括号", "["},
    {"右中括号", "]"},
    {"右括号", "]"},
    {"反引号", "`"},
    {"波浪号", "`"},
    {"加号", "="},
    {"等号", "="},
    {"equal", "="},
    {"plus", "="},
    {"减号", "-"},
    {"minus", "-"},
    {"斜杠", "/"},
    {"slash", "/"},
    {"分号", ";"},
    {"逗号", ","},
    {"句号", "."},
    {"dot", "."},
    {"零", "0"},
    {"一", "1"},
    {"二", "2"},
    {"三", "3"},
    {"四", "4"},
    {"五", "5"},
    {"六", "6"},
    {"七", "7"},
    {"八", "8"},
    {"九", "9"},
};

static_assert(std::size(kKeyAliases) == 98);

struct KeyLabel {
  std::string_view key;
  std::string_view label;
};

// Keys shown by a label of their own; any other key shows its name in upper case.
inline constexpr KeyLabel kKeyLabels[] = {
    {"up", "↑"},
    {"down", "↓"},
    {"left", "←"},
    {"right", "→"},
    {"tab", "Tab"},
    {"end", "End"},
    {"home", "Home"},
    {"enter", "Enter"},
    {"space", "Space"},
    {"escape", "Esc"},
    {"delete", "Delete"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"backspace", "Backspace"},
};

}  // namespace kestrival::core::macros
