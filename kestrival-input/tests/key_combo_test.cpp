/*
 * Checks how a configured shortcut becomes key events: a name is brought to one spelling, looked
 * up in the key table, and pressed between its modifiers. The combination tests run on a test
 * clock and compare the whole sequence of events with their flags and times, so a changed order or
 * pause fails as well. Refusals must come before the first event is created. A failure halfway
 * must still release the modifiers already pressed, or they would stay down for whatever the user
 * types next.
 */
#include "kestrival/input/key_combo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/jump_clock.hpp"

namespace kestrival::input {
namespace {

using namespace std::chrono_literals;
using platform::KeyEventType;
namespace flags = platform::key_flags;

// One posted event and its time after the start, in milliseconds.
struct Timed {
  KeyEventType type;
  std::uint16_t key_code;
  std::uint64_t flags;
  std::int64_t at_ms;
  bool operator==(const Timed&) const = default;
};

// Lets a failed comparison print readable events. Codes and flags are in hex, like the tables
// here; std::dec must come back before the time because the base stays set on the stream.
std::ostream& operator<<(std::ostream& os, const Timed& t) {
  return os << (t.type == KeyEventType::KeyDown ? "down " : "up ") << std::hex << t.key_code
            << " flags " << t.flags << std::dec << " @" << t.at_ms;
}

std::vector<Timed> timed(const platform::RecordingKeyboard& keyboard,
                         sync::Clock::time_point start) {
  std::vector<Timed> out;
  for (const auto& p : keyboard.posted())
    out.push_back({p.event.type, p.event.key_code, p.event.flags,
                   std::chrono::duration_cast<std::chrono::milliseconds>(p.at - start).count()});
  return out;
}

constexpr auto D = KeyEventType::KeyDown;
constexpr auto U = KeyEventType::KeyUp;

TEST(NormalizeKeyName, TrimsLowersAndReplacesAliases) {
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks. A name without an alias
  // passes through, so "numlock" and "f13" come back unrefused; whether a key exists is decided by
  // key_code_of. The full-width Ａ is neither lowered nor turned into an ASCII letter.
  const std::pair<const char*, const char*> cases[] = {
      {" Enter ", "enter"},
      {"Command", "win"},
      {"META", "win"},
      {"super", "win"},
      {"cmd", "win"},
      {"回车", "enter"},
      {"Page_Up", "pageup"},
      {"PgDn", "pagedown"},
      {"\u3000Esc\t", "escape"},
      {"forward_delete", "delete"},
      {"空格", "space"},
      {"ArrowLeft", "left"},
      {"F13", "f13"},
      {"NumLock", "numlock"},
      {"+", "+"},
      {"", ""},
      {" \n ", ""},
      {"Ａ", "Ａ"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(normalize_key_name(name), expected);
  }
}

TEST(KeyCodeOf, TheKeyTable) {
  // Names are expected in normalized form, which is why "A" has no code. Code 0x00 is a real key,
  // the letter a, so a missing key has to be nullopt and cannot be 0. "plus" and "equal" share one
  // key, but the bare "+" is not in the table.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"a", 0x00},
      {"v", 0x09},
      {"4", 0x15},
      {"plus", 0x18},
      {"equal", 0x18},
      {"=", 0x18},
      {"minus", 0x1B},
      {"\\", 0x2A},
      {"`", 0x32},
      {"enter", 0x24},
      {"win", 0x37},
      {"delete", 0x75},
      {"up", 0x7E},
      {"f1", 0x7A},
      {"f12", 0x6F},
      {"+", std::nullopt},
      {"f13", std::nullopt},
      {"A", std::nullopt},
      {"numlock", std::nullopt},
      {"", std::nullopt},
      {"backspacex", std::nullopt},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(key_code_of(name), code);
  }
}

TEST(SimulateKeyCombo, PostsInOrderWithItsPauses) {
  using M = KeyModifier;
  struct Case {
    const char* name;
    std::vector<KeyModifier> modifiers;
    std::string key;
    std::vector<Timed> events;
  };
  const auto cs = flags::command | flags::shift;
  // Modifiers go down together in the given order and come up in reverse. A press already carries
  // its own flag, a release no longer does: with every modifier the flags grow 0x40000, 0xC0000,
  // 0xE0000, 0x1E0000 and shrink the same way. Pauses of 12 ms follow the modifier presses, the
  // key-down and the key-up, hence 0, 12, 24, 36. Without modifiers the first pause falls away;
  // without a key two remain, so shift is released at 24.
  const Case cases[] = {
      {"cmd+shift+4",
       {M::Cmd, M::Shift},
       "4",
       {{D, 0x37, flags::command, 0},
        {D, 0x38, cs, 0},
        {D, 0x15, cs, 12},
        {U, 0x15, cs, 24},
        {U, 0x38, flags::command, 36},
        {U, 0x37, 0, 36}}},
      {"no modifiers", {}, "a", {{D, 0x00, 0, 0}, {U, 0x00, 0, 12}}},
      {"shift alone", {M::Shift}, "", {{D, 0x38, flags::shift, 0}, {U, 0x38, 0, 24}}},
      {"repeated cmd pressed once",
       {M::Cmd, M::Cmd, M::Shift},
       "z",
       {{D, 0x37, flags::command, 0},
        {D, 0x38, cs, 0},
        {D, 0x06, cs, 12},
        {U, 0x06, cs, 24},
        {U, 0x38, flags::command, 36},
        {U, 0x37, 0, 36}}},
      {"every modifier",
       {M::Ctrl, M::Alt, M::Shift, M::Cmd},
       "enter",
       {{D, 0x3B, 0x40000, 0},
        {D, 0x3A, 0xC0000, 0},
        {D, 0x38, 0xE0000, 0},
        {D, 0x37, 0x1E0000, 0},
        {D, 0x24, 0x1E0000, 12},
        {U, 0x24, 0x1E0000, 24},
        {U, 0x37, 0xE0000, 36},
        {U, 0x38, 0xC0000, 36},
        {U, 0x3A, 0x40000, 36},
        {U, 0x3B, 0, 36}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::JumpClock clock;
    platform::RecordingKeyboard keyboard(clock);
    const auto start = clock.now();
    ASSERT_TRUE(simulate_key_combo(sync::Context(clock), keyboard, c.modifiers, c.key));
    EXPECT_EQ(timed(keyboard, start), c.events);
  }
}

TEST(SimulateKeyCombo, RefusesBeforeAnyEvent) {
  struct Case {
    const char* name;
    bool trusted;
    std::vector<KeyModifier> modifiers;
    std::string key;
    std::string error;
  };
  // Trust is checked first, so the untrusted row reports the permission although "+" is
  // unsupported too.
  const Case cases[] = {
      {"no trust, even for an unsupported key",
       false,
       {},
       "+",
       "缺少 macOS 辅助功能权限（系统设置 → 隐私与安全性 → 辅助功能）"},
      {"empty key without modifiers", true, {}, "", "快捷键配置为空"},
      {"plus sign", true, {KeyModifier::Cmd}, "+", "不支持的按键名: +"},
      {"f13", true, {}, "f13", "不支持的按键名: f13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::JumpClock clock;
    platform::RecordingKeyboard keyboard(clock);
    keyboard.set_trusted(c.trusted);
    EXPECT_EQ(simulate_key_combo(sync::Context(clock), keyboard, c.modifiers, c.key),
              fail(InputError::key_simulation_failed(c.error)));
    // No event was even created: the key name is looked up before any modifier goes down.
    EXPECT_EQ(keyboard.creates(), 0u);
    EXPECT_TRUE(keyboard.posted().empty());
  }
}

TEST(SimulateKeyCombo, ReleasesWhatItPressedWhenAnEventCannotBeMade) {
  struct Case {
    const char* name;
    std::size_t failing_create;  // cmd+shift+4 creates: cmd, shift, 4 down, 4 up, shift, cmd
    bool succeeds;
    std::vector<Timed> events;
  };
  const auto cs = flags::command | flags::shift;
  // Creations count from 0. When shift cannot be made, cmd is released one pause later, at 12.
  // When the key-down cannot be made, the pause before it and the one before the releases still
  // pass, giving 24. A modifier release that cannot be made is passed over: the remaining ones
  // still go out and the call succeeds.
  const Case cases[] = {
      {"the second modifier", 1, false, {{D, 0x37, flags::command, 0}, {U, 0x37, 0, 12}}},
      {"the key down",
       2,
       false,
       {{D, 0x37, flags::command, 0},
        {D, 0x38, cs, 0},
        {U, 0x38, flags::command, 24},
        {U, 0x37, 0, 24}}},
      {"the key up",
       3,
       false,
       {{D, 0x37, flags::command, 0},
        {D, 0x38, cs, 0},
        {D, 0x15, cs, 12},
        {U, 0x38, flags::command, 36},
        {U, 0x37, 0, 36}}},
      {"a modifier release is skipped",
       4,
       true,
       {{D, 0x37, flags::command, 0},
        {D, 0x38, cs, 0},
        {D, 0x15, cs, 12},
        {U, 0x15, cs, 24},
        {U, 0x37, 0, 36}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::JumpClock clock;
    platform::RecordingKeyboard keyboard(clock);
    keyboard.fail_create(c.failing_create);
    const auto start = clock.now();
    const auto result = simulate_key_combo(sync::Context(clock), keyboard,
                                           std::vector{KeyModifier::Cmd, KeyModifier::Shift}, "4");
    if (c.succeeds)
      EXPECT_TRUE(result);
    else
      EXPECT_EQ(result,
                fail(InputError::key_simulation_failed("CGEventCreateKeyboardEvent 返回空")));
    // Compared after failures too, since the releases matter most there.
    EXPECT_EQ(timed(keyboard, start), c.events);
  }
}

}  // namespace
}  // namespace kestrival::input
