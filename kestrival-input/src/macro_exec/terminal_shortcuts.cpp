/*
 * Recognizes the combination first, then asks for the focus, and only then touches the clipboard.
 * Copying ends once the text has moved, while pasting goes on to send a key. Each step returns at
 * its first failure, so no paste key is sent after a failed transfer.
 */
#include "terminal_shortcuts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "kestrival/input/key_combo.hpp"
#include "kestrival/input/macos.hpp"

namespace kestrival::input {
namespace {

enum class Action { Copy, Paste };

// Cmd with c, v or x; repeated Cmds count once.
std::optional<Action> shortcut_action(const MacroStep::KeyCombo& combo) {
  // all_of holds for an empty list, so without the first test a plain "c" would count as a copy.
  if (combo.modifiers.empty() ||
      !std::ranges::all_of(combo.modifiers, [](KeyModifier m) { return m == KeyModifier::Cmd; }))
    return std::nullopt;
  // Normalizing lets " C " match as "c".
  const std::string key = normalize_key_name(combo.key);
  if (key == "c" || key == "x") return Action::Copy;
  if (key == "v") return Action::Paste;
  return std::nullopt;
}

InputError failed(std::string_view what, const std::string& why) {
  return InputError::key_simulation_failed(fmt::format("{}（{}）", what, why));
}

Result<void, InputError> copy_selection(platform::Clipboard& clipboard) {
  auto selected = clipboard.primary_selection_text();
  if (!selected) return fail(failed("终端中没有选中的文本", selected.error()));
  if (auto set = clipboard.set_text(*selected); !set)
    return fail(failed("无法写入剪贴板", set.error()));
  return {};
}

Result<void, InputError> paste_clipboard(const InputPorts& ports) {
  auto text = ports.clipboard.text();
  if (!text) return fail(failed("剪贴板中没有可粘贴的文本", text.error()));
  // Must come before the key, which makes the terminal paste whatever the primary selection holds
  // by then.
  if (auto set = ports.clipboard.set_primary_selection(*text); !set)
    return fail(failed("无法写入主选区", set.error()));
  return macos::simulate_cmd_v(ports.keyboard);
}

}  // namespace

std::optional<Result<void, InputError>> run_terminal_shortcut(const InputPorts& ports,
                                                              const MacroStep::KeyCombo& combo) {
  const auto action = shortcut_action(combo);
  // The focus is asked for only when the combination is one of the three, so other steps skip that
  // query.
  if (!action || !ports.keyboard.focused_on_terminal()) return std::nullopt;
  return *action == Action::Copy ? copy_selection(ports.clipboard) : paste_clipboard(ports);
}

}  // namespace kestrival::input
