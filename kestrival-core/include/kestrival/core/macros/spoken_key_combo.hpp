// Spoken keyboard shortcuts: "按 command c", "按一下 command shift 4", "控制加上空格",
// "Command+Shift+Z".
//
// An utterance is an optional lead word (按下, 按一下, 按, 敲), one or more modifier words
// (command/cmd/windows/win/super/meta/命令键/命令/苹果键/花键 → cmd, control/ctrl/控制键/控制 →
// ctrl, option/opt/alt → alt, shift/上档键/上档 → shift) with optional separators between them
// (white space, "+", "-", "＋", "加上", "加"), and one key word. A function key F1..F12 may be
// spoken without a modifier; every other key needs one.
#pragma once

#include <optional>
#include <string_view>

#include "kestrival/core/macros/resolved.hpp"

namespace kestrival::core::macros {

// The combination as one `key_combo` step with the modifiers in order of first mention, id
// "spoken-combo", name "快捷键 ⌘ + ⇧ + 4" and the utterance trimmed of white space as the
// matched trigger; nothing when the utterance names no combination.
[[nodiscard]] std::optional<ResolvedVoiceMacro> parse_spoken_key_combo(std::string_view utterance);

}  // namespace kestrival::core::macros
