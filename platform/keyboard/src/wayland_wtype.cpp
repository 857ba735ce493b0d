/*
 * Turns key events into runs of the wtype tool. post sorts events by type: a modifier change only
 * updates the held flags, a key-up does nothing, and a key-down becomes either typed text or a
 * tap. Both end in run, which starts the process, feeds it any text and turns a failure into an
 * error message. open uses the same run as its probe, so a keyboard is handed out only after wtype
 * has succeeded once.
 */
#include "kestrival/platform/keyboard/wayland_wtype.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <utility>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/platform/keyboard/paste_shortcut.hpp"
#include "x11_keysyms.hpp"

namespace kestrival::platform {
namespace {

constexpr std::uint16_t kKeyV = 0x09;
constexpr std::size_t kMaxErrorOutput = 4096;

// wtype's names of the modifiers the flags hold, in the order they are pressed.
std::vector<std::string> modifier_names(std::uint64_t flags) {
  std::vector<std::string> names;
  // Both flags map to one name, so an event holding both presses ctrl once.
  if (flags & (key_flags::command | key_flags::control)) names.emplace_back("ctrl");
  if (flags & key_flags::alternate) names.emplace_back("alt");
  if (flags & key_flags::shift) names.emplace_back("shift");
  return names;
}

// wtype's arguments that tap one key (an xkb keysym name, or its number as "0x...") with the
// modifiers held around it.
std::vector<std::string> tap_args(const std::string& key, std::uint64_t flags) {
  const auto modifiers = modifier_names(flags);
  std::vector<std::string> args;
  for (const auto& modifier : modifiers)
    args.insert(args.end(), {"-M", modifier});
  args.insert(args.end(), {"-k", key});
  // Modifiers are released in the reverse of their pressing order: key 0x76 with Command and Shift
  // gives -M ctrl -M shift -k 0x76 -m shift -m ctrl.
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    args.insert(args.end(), {"-m", *it});
  return args;
}

// The desktop's paste shortcut as wtype's arguments (its modifier by wtype's name for it).
std::vector<std::string> paste_args() {
  const PasteShortcut shortcut = desktop_paste_shortcut();
  // The shortcut names its modifier by keysym while tap_args takes flags. Shift_L becomes the
  // shift flag, which gives -M shift -k 0xff63 -m shift.
  const std::uint64_t flag =
      shortcut.modifier_keysym == XK_Shift_L ? key_flags::shift : key_flags::control;
  return tap_args(fmt::format("{:#x}", shortcut.key_keysym), flag);
}

std::string utf8_to_type(const std::u16string& units) {
  std::string text;
  for (char32_t c : x11::code_points_to_type(units))
    text::append_utf8(text, c);
  return text;
}

std::string first_line(std::string_view bytes) {
  const auto trimmed = text::trim(bytes);
  // Without a newline find returns npos, and substr then takes the whole text.
  return std::string(trimmed.substr(0, trimmed.find('\n')));
}

}  // namespace

WaylandKeyboard::WaylandKeyboard(WaylandSession session, sync::Clock& clock,
                                 WaylandKeyboardTimings timings)
    : session_(std::move(session)), clock_(clock), timings_(timings) {}

Result<std::unique_ptr<WaylandKeyboard>, std::string> WaylandKeyboard::open(
    WaylandSession session, sync::Clock& clock, WaylandKeyboardTimings timings) {
  std::unique_ptr<WaylandKeyboard> keyboard(
      new WaylandKeyboard(std::move(session), clock, timings));
  // A run without keys: wtype connects and looks for the protocol, and types nothing.
  if (auto probed = keyboard->run({}, {}); !probed) return fail(std::move(probed.error()));
  return keyboard;
}

Result<void, std::string> WaylandKeyboard::run(std::vector<std::string> args,
                                               std::string_view input) const {
  process::Command command("wtype");
  // wtype acts on its arguments in order, so the pause must precede the caller's keys to delay the
  // first of them.
  command.args({"-s", std::to_string(timings_.settle.count())}).args(std::move(args));
  if (!session_.display.empty()) command.env("WAYLAND_DISPLAY", session_.display);
  if (!session_.runtime_dir.empty()) command.env("XDG_RUNTIME_DIR", session_.runtime_dir);
  command.stdin_mode(input.empty() ? process::Stdio::Null : process::Stdio::Pipe)
      .stdout_mode(process::Stdio::Null)
      .stderr_mode(process::Stdio::Pipe);
  auto child = command.spawn();
  if (!child) return fail("cannot run wtype: " + process::display(child.error()));
  // Writing the input and waiting for the exit share this one time limit.
  const sync::Context ctx = sync::Context(clock_).child(timings_.finish);
  if (!input.empty()) {
    // The inner scope ends the pipe's life before the wait below; wtype reads its input to the
    // end, so an open pipe would leave each side waiting for the other.
    process::Pipe in = child->take_stdin();
    (void)in.write_all(ctx, input);  // a wtype that stops reading fails on its own
  }
  const auto out = child->wait_with_output(ctx, kMaxErrorOutput);
  if (!out) return fail("wtype did not finish: " + process::display(out.error()));
  if (out->status.success()) return {};
  const std::string why = first_line(out->stderr_bytes);
  const std::string head = "wtype failed (" + process::display(out->status) + ")";
  return fail(why.empty() ? head : head + ": " + why);
}

Result<void, std::string> WaylandKeyboard::tap(const KeyEvent& event) const {
  // Modifiers held by earlier flags-changed events are added to the event's own, because each run
  // of wtype starts with none pressed.
  const std::uint64_t flags = event.flags | held_flags_;
  const bool held_command = held_flags_ & key_flags::command;
  // The test uses the event's own flags, so other held modifiers neither prevent the paste
  // shortcut nor are pressed around it. With Command already held by an earlier event, V is tapped
  // as an ordinary key with ctrl.
  if (event.key_code == kKeyV && event.flags == key_flags::command && !held_command)
    return run(paste_args(), {});
  const auto keysym = x11::is_command_key(event.key_code)
                          ? std::optional(x11::command_key_keysym(event.key_code, false))
                          : x11::keysym_for_key_code(event.key_code);
  // A key code without a keysym counts as a successful post, and no process is started.
  if (!keysym) return {};
  return run(tap_args(fmt::format("{:#x}", *keysym), flags), {});
}

Result<void, std::string> WaylandKeyboard::post(const KeyEvent& event) {
  // Held for the whole run, so a later post waits until the earlier one has finished and keys keep
  // their order.
  std::lock_guard lock(mutex_);
  if (event.type == KeyEventType::FlagsChanged) {
    // Only the bit of the key that changed is touched: a Shift event without the shift flag clears
    // shift and leaves a held Control alone. A key code that is no modifier changes nothing.
    if (const auto flag = x11::modifier_flag_of(event.key_code))
      held_flags_ = (event.flags & *flag) ? (held_flags_ | *flag) : (held_flags_ & ~*flag);
    return {};
  }
  if (event.type == KeyEventType::KeyUp) return {};
  // Text takes precedence over the key code and is typed without the event's or the held
  // modifiers. The argument "-" makes wtype read it from standard input.
  if (!event.unicode.empty()) return run({"-"}, utf8_to_type(event.unicode));
  return tap(event);
}

bool WaylandKeyboard::is_trusted() {
  return true;
}
std::optional<bool> WaylandKeyboard::is_trusted_with_prompt() {
  return true;
}
ListenAccess WaylandKeyboard::listen_access() {
  return ListenAccess::Granted;
}

std::optional<KeyEvent> WaylandKeyboard::create_event(std::uint16_t key_code, bool down) {
  return KeyEvent{
      down ? KeyEventType::KeyDown : KeyEventType::KeyUp, key_code, key_flags::none, {}};
}

PasteSource WaylandKeyboard::paste_source() {
  return desktop_paste_shortcut().source;
}

}  // namespace kestrival::platform
