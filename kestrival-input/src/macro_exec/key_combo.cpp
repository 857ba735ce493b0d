/*
 * Turns modifiers and a key name into keyboard events. A raw name is first normalized through the
 * alias table, then looked up in the key-code table; simulate_key_combo does only the lookup, so
 * its caller must pass a normalized name. The simulation presses the modifiers in order, presses
 * and releases the key, then releases the modifiers in reverse. A running flag mask tells each
 * event which modifiers are held. A failed post goes through the same release path as success, so
 * modifiers already down are let go in both cases.
 */
#include "kestrival/input/key_combo.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::input {
namespace {

using KeyName = std::pair<std::string_view, std::uint16_t>;

// Names are matched byte for byte against lowered input, so a new entry must be lowercase. Names
// may share a code: "=", "plus" and "equal" all give 0x18, and "plus" adds no Shift by itself.
// "win" has the same code as the Cmd modifier, which lets Cmd be sent as a plain key.
constexpr std::array kKeyTable = std::to_array<KeyName>({
    {"a", 0x00},        {"s", 0x01},    {"d", 0x02},      {"f", 0x03},         {"h", 0x04},
    {"g", 0x05},        {"z", 0x06},    {"x", 0x07},      {"c", 0x08},         {"v", 0x09},
    {"b", 0x0B},        {"q", 0x0C},    {"w", 0x0D},      {"e", 0x0E},         {"r", 0x0F},
    {"y", 0x10},        {"t", 0x11},    {"o", 0x1F},      {"u", 0x20},         {"i", 0x22},
    {"p", 0x23},        {"l", 0x25},    {"j", 0x26},      {"k", 0x28},         {"n", 0x2D},
    {"m", 0x2E},        {"1", 0x12},    {"2", 0x13},      {"3", 0x14},         {"4", 0x15},
    {"6", 0x16},        {"5", 0x17},    {"9", 0x19},      {"7", 0x1A},         {"8", 0x1C},
    {"0", 0x1D},        {"=", 0x18},    {"-", 0x1B},      {"]", 0x1E},         {"[", 0x21},
    {"'", 0x27},        {";", 0x29},    {"\\", 0x2A},     {",", 0x2B},         {"/", 0x2C},
    {".", 0x2F},        {"`", 0x32},    {"plus", 0x18},   {"equal", 0x18},     {"minus", 0x1B},
    {"enter", 0x24},    {"tab", 0x30},  {"space", 0x31},  {"backspace", 0x33}, {"escape", 0x35},
    {"win", 0x37},      {"home", 0x73}, {"pageup", 0x74}, {"delete", 0x75},    {"end", 0x77},
    {"pagedown", 0x79}, {"left", 0x7B}, {"right", 0x7C},  {"down", 0x7D},      {"up", 0x7E},
    {"f1", 0x7A},       {"f2", 0x78},   {"f3", 0x63},     {"f4", 0x76},        {"f5", 0x60},
    {"f6", 0x61},       {"f7", 0x62},   {"f8", 0x64},     {"f9", 0x65},        {"f10", 0x6D},
    {"f11", 0x67},      {"f12", 0x6F},
});

using Alias = std::pair<std::string_view, std::string_view>;

// Aliases are followed once and not chained, so each right-hand name must itself be in kKeyTable.
// "delete" there is the forward delete; the key that erases backwards is "backspace".
constexpr std::array kAliases = std::to_array<Alias>({
    {"cr", "enter"},
    {"ret", "enter"},
    {"return", "enter"},
    {"回车", "enter"},
    {"bs", "backspace"},
    {"back", "backspace"},
    {"esc", "escape"},
    {"del", "delete"},
    {"forwarddelete", "delete"},
    {"forward_delete", "delete"},
    {"cmd", "win"},
    {"win", "win"},
    {"meta", "win"},
    {"super", "win"},
    {"command", "win"},
    {"pgup", "pageup"},
    {"page_up", "pageup"},
    {"pgdn", "pagedown"},
    {"page_down", "pagedown"},
    {"spacebar", "space"},
    {"空格", "space"},
    {"arrowup", "up"},
    {"arrowdown", "down"},
    {"arrowleft", "left"},
    {"arrowright", "right"},
});

// The code is for the modifier's own down and up events; the flag is the bit that events carry
// while it is held.
struct ModifierKey {
  std::uint16_t key_code;
  std::uint64_t flag;
};

ModifierKey modifier_key(KeyModifier modifier) {
  switch (modifier) {
    case KeyModifier::Cmd:
      return {0x37, platform::key_flags::command};
    case KeyModifier::Ctrl:
      return {0x3B, platform::key_flags::control};
    case KeyModifier::Alt:
      return {0x3A, platform::key_flags::alternate};
    case KeyModifier::Shift:
      return {0x38, platform::key_flags::shift};
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler that checks
  // switches can point out a modifier added later.
  std::abort();
}

InputError key_error(std::string text) {
  return InputError::key_simulation_failed(std::move(text));
}

// Posts one event; fails when it cannot be made or did not reach the system.
Result<void, InputError> post(platform::Keyboard& keyboard, std::uint16_t key_code, bool down,
                              std::uint64_t flags) {
  // A failed creation gives no reason, hence the fixed text; a failed post passes on its own.
  auto event = keyboard.create_event(key_code, down);
  if (!event) return fail(key_error(std::string(kNoKeyEvent)));
  // Overwrites the flags the event was created with, so its modifiers come from the caller's mask
  // alone.
  event->flags = flags;
  if (auto posted = keyboard.post(*event); !posted) return fail(key_error(posted.error()));
  return {};
}

// The modifiers pressed so far, released after a pause in reverse order, each release carrying
// the flags still held; a release that cannot be made is skipped.
void release_modifiers(const sync::Context& ctx, platform::Keyboard& keyboard,
                       const std::vector<KeyModifier>& pressed, std::uint64_t flags,
                       const KeyComboTimings& timings) {
  // Without this return a plain key would take a second pause after its release.
  if (pressed.empty()) return;
  (void)sync::sleep_for(ctx, timings.pause);
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    const ModifierKey key = modifier_key(*it);
    // The bit is cleared before the key's own release is posted. With Cmd and Shift held, Shift's
    // release carries only command and Cmd's carries 0.
    flags &= ~key.flag;
    (void)post(keyboard, key.key_code, false, flags);
  }
}

// Keeps the first of each in its given order: Cmd, Shift, Cmd becomes Cmd, Shift. A repeat would
// otherwise be pressed and released twice.
std::vector<KeyModifier> without_repeats(std::span<const KeyModifier> modifiers) {
  std::vector<KeyModifier> unique;
  for (KeyModifier m : modifiers)
    if (std::ranges::find(unique, m) == unique.end()) unique.push_back(m);
  return unique;
}

}  // namespace

// Trims and lowers before the alias lookup: " Return " becomes "return", then "enter". An unknown
// name comes back lowered and not as an error; key_code_of is what rejects it.
std::string normalize_key_name(std::string_view name) {
  std::string lowered = text::to_ascii_lowercase(text::trim(name));
  for (const auto& [alias, canonical] : kAliases)
    if (lowered == alias) return std::string(canonical);
  return lowered;
}

std::optional<std::uint16_t> key_code_of(std::string_view normalized_name) {
  for (const auto& [name, code] : kKeyTable)
    if (name == normalized_name) return code;
  return std::nullopt;
}

Result<void, InputError> simulate_key_combo(const sync::Context& ctx, platform::Keyboard& keyboard,
                                            std::span<const KeyModifier> modifiers,
                                            std::string_view key, const KeyComboTimings& timings) {
  if (!keyboard.is_trusted())
    return fail(key_error("缺少 macOS 辅助功能权限（系统设置 → 隐私与安全性 → 辅助功能）"));
  const std::vector<KeyModifier> unique = without_repeats(modifiers);
  std::optional<std::uint16_t> key_code;
  // Modifiers alone are a valid combination, pressed and released with no key between; only a
  // wholly empty one is refused.
  if (key.empty()) {
    if (unique.empty()) return fail(key_error("快捷键配置为空"));
  } else if (key_code = key_code_of(key); !key_code) {
    // Refused before anything is pressed, so a bad name leaves no modifier to release.
    return fail(key_error("不支持的按键名: " + std::string(key)));
  }

  // `pressed` and `flags` change only after a successful post, and `failed` captures them by
  // reference, so it releases just the modifiers that went down before the error.
  std::vector<KeyModifier> pressed;
  std::uint64_t flags = 0;
  auto failed = [&](InputError error) -> Result<void, InputError> {
    release_modifiers(ctx, keyboard, pressed, flags, timings);
    return fail(std::move(error));
  };
  for (KeyModifier m : unique) {
    const ModifierKey mk = modifier_key(m);
    // A modifier's press already carries its own bit: Cmd then Shift post command, then command |
    // shift.
    if (auto posted = post(keyboard, mk.key_code, true, flags | mk.flag); !posted)
      return failed(std::move(posted.error()));
    flags |= mk.flag;
    pressed.push_back(m);
  }
  // A plain key takes one pause (down, pause, up): the pause after the modifiers exists only
  // when some were pressed, so the combination lasts 12, 24 or 36 ms.
  if (!pressed.empty()) (void)sync::sleep_for(ctx, timings.pause);
  if (key_code) {
    if (auto posted = post(keyboard, *key_code, true, flags); !posted)
      return failed(std::move(posted.error()));
    (void)sync::sleep_for(ctx, timings.pause);
    // The result of the pause before this is dropped, so the key's release is posted even if the
    // wait did not complete.
    if (auto posted = post(keyboard, *key_code, false, flags); !posted)
      return failed(std::move(posted.error()));
  }
  release_modifiers(ctx, keyboard, pressed, flags, timings);
  return {};
}

}  // namespace kestrival::input
