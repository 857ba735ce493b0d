// The platform's copy, paste and cut shortcuts (Cmd+C, Cmd+V, Cmd+X: Ctrl on Linux) while a
// terminal has the focus, where Ctrl+C is the interrupt and Ctrl+V a byte of its own, and
// Ctrl+Shift+C/V are too in xterm, mlterm or pterm. They go through the selections every X
// terminal shares instead:
// - copy and cut (a terminal's text cannot be cut): the terminal's selected text, which it holds
//   in the primary selection, goes to the clipboard; no key is sent;
// - paste: the clipboard's text goes to the primary selection too, then the keyboard's paste
//   shortcut (Shift+Insert, which every terminal pastes the primary selection on).
#pragma once

#include <optional>

#include "kestrival/base/result.hpp"
#include "kestrival/input/injection.hpp"
#include "kestrival/input/input_error.hpp"
#include "kestrival/input/macro_steps.hpp"

namespace kestrival::input {

// None when the combination is none of the three or no terminal has the focus: the caller sends
// it as it is. Failures are KeySimulationFailed: "终端中没有选中的文本（{why}）",
// "剪贴板中没有可粘贴的文本（{why}）", "无法写入剪贴板（{why}）", "无法写入主选区（{why}）", or the
// paste key's own.
[[nodiscard]] std::optional<Result<void, InputError>> run_terminal_shortcut(
    const InputPorts& ports, const MacroStep::KeyCombo& combo);

}  // namespace kestrival::input
