/*
 * Sends text or Cmd+V as synthetic key events through the platform keyboard. Both senders check
 * for trust first, build a down/up pair, set its flags, then post the two in that order and stop
 * at the first failure.
 */
#include <utility>

#include "kestrival/input/injection.hpp"
#include "kestrival/input/macos.hpp"

namespace kestrival::input::macos {
namespace {

constexpr std::uint16_t kKeyV = 0x09;

InputError not_trusted() {
  return InputError::key_simulation_failed("缺少 macOS 辅助功能权限");
}
InputError no_event() {
  return InputError::key_simulation_failed(std::string(kNoKeyEvent));
}
InputError not_posted(std::string why) {
  return InputError::key_simulation_failed(std::move(why));
}

using Pair = std::pair<platform::KeyEvent, platform::KeyEvent>;

// Both events of one key press, or none when either cannot be made.
std::optional<Pair> make_pair(platform::Keyboard& keyboard, std::uint16_t key_code) {
  // Both events are made before either is posted, so a failed creation cannot leave a key down
  // without its release.
  auto down = keyboard.create_event(key_code, true);
  auto up = keyboard.create_event(key_code, false);
  if (!down || !up) return std::nullopt;
  return Pair{std::move(*down), std::move(*up)};
}

}  // namespace

Result<void, InputError> send_unicode_text(platform::Keyboard& keyboard, std::string_view text) {
  if (!keyboard.is_trusted()) return fail(not_trusted());
  const std::u16string units = to_utf16(text);
  // Chunks already posted stay typed when a later one fails, so an error does not mean that
  // nothing was entered.
  for (std::u16string_view chunk : chunk_utf16_safe(units, unicode_chunk_units)) {
    // The key code is 0 for every chunk; the characters travel in the event's unicode field.
    auto pair = make_pair(keyboard, 0);
    if (!pair) return fail(no_event());
    for (platform::KeyEvent* event : {&pair->first, &pair->second}) {
      event->flags = platform::key_flags::none;
      event->unicode = std::u16string(chunk);
    }
    for (const platform::KeyEvent* event : {&pair->first, &pair->second})
      if (auto posted = keyboard.post(*event); !posted) return fail(not_posted(posted.error()));
  }
  return {};
}

Result<void, InputError> simulate_cmd_v(platform::Keyboard& keyboard) {
  if (!keyboard.is_trusted()) return fail(not_trusted());
  auto pair = make_pair(keyboard, kKeyV);
  if (!pair) return fail(no_event());
  // Command is carried as a flag on both events; no press of the Command key itself is posted.
  pair->first.flags = platform::key_flags::command;
  pair->second.flags = platform::key_flags::command;
  for (const platform::KeyEvent* event : {&pair->first, &pair->second})
    if (auto posted = keyboard.post(*event); !posted) return fail(not_posted(posted.error()));
  return {};
}

}  // namespace kestrival::input::macos
