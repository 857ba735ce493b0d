// Key combinations: key names as users, built-in macros and spoken combinations write them, and
// their posting as synthesized key events with fixed pauses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/input/input_error.hpp"
#include "kestrival/input/macro_steps.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::input {

// The canonical name of a key name: Unicode white space trimmed, A-Z lowered (nothing else), and
// an alias replaced ("return" → "enter", "command" → "win", "空格" → "space", ...).
[[nodiscard]] std::string normalize_key_name(std::string_view name);

// The macOS virtual key code (ANSI layout) of a normalized key name among the 77 the key table
// holds; none for every other name ("+", "f13", upper-case names...).
[[nodiscard]] std::optional<std::uint16_t> key_code_of(std::string_view normalized_name);

struct KeyComboTimings {
  std::chrono::milliseconds pause{12};  // between the stages of one combination
};

// Posts one combination: each modifier down (repeats dropped, first occurrence kept; flags
// accumulating), a pause, the key down, a pause, the key up (all with every modifier's flag),
// then a pause and the modifiers up in reverse order (each carrying the flags still held). An
// empty key with modifiers presses and releases the modifiers only. Fails with
// KeySimulationFailed:
// - "缺少 macOS 辅助功能权限（系统设置 → 隐私与安全性 → 辅助功能）" without trust, checked first;
// - "快捷键配置为空" for an empty key without modifiers;
// - "不支持的按键名: {key}" for a key not in the table (no event posted in these three cases);
// - `kNoKeyEvent` when a press cannot be made, or the keyboard's own text
//   when one did not reach the system: what was pressed is released.
// Pauses are sleeps on ctx's clock; throws sync::Cancelled when ctx is stopped.
[[nodiscard]] Result<void, InputError> simulate_key_combo(const sync::Context& ctx,
                                                          platform::Keyboard& keyboard,
                                                          std::span<const KeyModifier> modifiers,
                                                          std::string_view key,
                                                          const KeyComboTimings& timings = {});

}  // namespace kestrival::input
