#include "kestrival/platform/keyboard/x11_xtest.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/platform/keyboard/paste_shortcut.hpp"
#include "x11_focus.hpp"
#include "x11_keymap.hpp"
#include "x11_keysyms.hpp"
#include "x11_terminal.hpp"
#include "xlib.hpp"

namespace kestrival::platform {

using x11::Keysym;

namespace {
namespace texts {
std::string connection_lost(std::string_view display) {
  return fmt::format("与 X 显示服务器 \"{}\" 的连接已断开", display);
}
std::string nothing_focused(std::string_view display, std::string_view focus) {
  return fmt::format("X 显示服务器 \"{}\" 上没有接收按键的应用窗口（输入焦点 {}）", display, focus);
}
std::string request_refused(std::string_view display, int error_code, int request_code) {
  return fmt::format("X 显示服务器 \"{}\" 拒绝了按键请求（错误码 {}，请求 {}）", display,
                     error_code, request_code);
}
}  // namespace texts
}  // namespace

std::string display(const X11KeyboardError& error) {
  switch (error.kind) {
    case X11KeyboardError::Kind::NoLibrary:
      return fmt::format("cannot open X display \"{}\": {}", error.display_name, error.reason);
    case X11KeyboardError::Kind::NoDisplay:
      return fmt::format("cannot open X display \"{}\"", error.display_name);
    case X11KeyboardError::Kind::NoXTest:
      return fmt::format("X display \"{}\" has no XTEST extension", error.display_name);
    case X11KeyboardError::Kind::NoSpareKey:
      return fmt::format("X display \"{}\" has no free key code", error.display_name);
  }
  std::abort();
}

struct X11Keyboard::Impl {
  using time_point = sync::Clock::time_point;

  Impl(sync::Clock& clock, X11KeyboardTimings timings) : clock(clock), timings(timings) {}
  ~Impl();

  sync::Clock& clock;
  X11KeyboardTimings timings;
  Display* display = nullptr;
  std::string display_name;
  // Set by the Xlib handlers, on the thread whose call met the error (which holds `mutex`).
  bool lost = false;                   // the connection is gone for good
  std::optional<XErrorEvent> refused;  // the first request the server refused since the last post
  x11::KeyMap keymap;  // read at each post, so that a layout changed meanwhile is seen
  std::mutex mutex;
  std::vector<KeyCode> spare;          // key codes the map leaves empty
  std::map<Keysym, KeyCode> bound;     // characters bound to spare key codes
  std::map<KeyCode, time_point> used;  // when each spare key code last typed
  std::map<KeyCode, int> held;         // modifier keys held by posted events
  // Per Command key code, its downs not yet released: true for the Command modifier (Control),
  // false for the key itself (Super); a release takes back the latest.
  std::map<std::uint16_t, std::vector<bool>> command_downs;
  std::optional<time_point> last_key;  // when the last key was sent

  void set_mapping(KeyCode code, Keysym keysym);
  void wait_until_settled();
  KeyCode least_recently_used(const std::set<KeyCode>& keep) const;
  void bind_all(const std::vector<Keysym>& fresh, std::set<KeyCode> keep);
  KeyCode typing_key_code(Keysym keysym);
  KeyCode key_code_for(Keysym keysym);
  // After a lost connection no call may reach Xlib again: its buffers are gone.
  void fake(KeyCode code, bool down) {
    if (!lost) x11::xlib().test_fake_key_event(display, code, down, CurrentTime);
  }
  void sync() {
    if (!lost) x11::xlib().sync(display, False);
  }
  void press_held(KeyCode code);
  void release_held(KeyCode code);
  std::size_t type_group(const std::vector<char32_t>& code_points, std::size_t from);
  void type_string(const std::u16string& units);
  void post_flags_changed(const KeyEvent& event);
  void post_key(const KeyEvent& event);
  void post_command_key(const KeyEvent& event);
  bool command_modifier_held() const;
  std::optional<std::string> unreachable_focus();
  bool is_paste(const KeyEvent& event) const;
  void post_paste(const KeyEvent& event);
};

namespace {

// The connections of the live keyboards, for the process-wide Xlib handlers; the handlers before
// them take every other connection's errors.
struct Connections {
  std::mutex mutex;
  std::map<Display*, X11Keyboard::Impl*> keyboards;
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io_error = nullptr;
};

Connections& connections() {
  static Connections* const c = new Connections;  // handlers may run while statics go
  return *c;
}

X11Keyboard::Impl* keyboard_of(Display* display) {
  auto& c = connections();
  std::lock_guard lock(c.mutex);
  const auto found = c.keyboards.find(display);
  return found == c.keyboards.end() ? nullptr : found->second;
}

int on_error(Display* display, XErrorEvent* event) {
  if (auto* keyboard = keyboard_of(display)) {
    if (!keyboard->refused) keyboard->refused = *event;
    return 0;
  }
  return connections().previous_error(display, event);
}

// For a keyboard's connection it returns, and the connection's own exit handler (below) lets
// the process go on; any other connection's error goes where it went before.
int on_io_error(Display* display) {
  if (keyboard_of(display)) return 0;
  return connections().previous_io_error(display);
}

void on_connection_lost(Display*, void* keyboard) {
  static_cast<X11Keyboard::Impl*>(keyboard)->lost = true;
}

// A toolkit that installs its own handlers later (GTK, whose IO error handler ends the process)
// takes every connection's errors: before each post the keyboard's handlers come back in front,
// passing the other connections' errors on to the toolkit's as before.
void claim_handlers(Connections& c) {
  if (const XErrorHandler previous = x11::xlib().set_error_handler(on_error); previous != on_error)
    c.previous_error = previous;
  if (const XIOErrorHandler previous = x11::xlib().set_io_error_handler(on_io_error);
      previous != on_io_error)
    c.previous_io_error = previous;
}

void claim_handlers() {
  auto& c = connections();
  std::lock_guard lock(c.mutex);
  claim_handlers(c);
}

void watch_errors(X11Keyboard::Impl& keyboard) {
  auto& c = connections();
  std::lock_guard lock(c.mutex);
  claim_handlers(c);
  c.keyboards[keyboard.display] = &keyboard;
  x11::xlib().set_io_error_exit_handler(keyboard.display, on_connection_lost, &keyboard);
}

void unwatch_errors(Display* display) {
  auto& c = connections();
  std::lock_guard lock(c.mutex);
  c.keyboards.erase(display);
}

}  // namespace

X11Keyboard::Impl::~Impl() {
  if (!display) return;
  if (lost) {
    x11::xlib().close_display(display);
    unwatch_errors(display);
    return;
  }
  for (const auto& [code, count] : held)
    if (count > 0) fake(code, false);
  sync();
  // Clients may still be reading the last characters: let them before the bindings go.
  if (!bound.empty()) wait_until_settled();
  for (const auto& [keysym, code] : bound)
    set_mapping(code, NoSymbol);
  sync();
  x11::xlib().close_display(display);
  unwatch_errors(display);
}

void X11Keyboard::Impl::set_mapping(KeyCode code, Keysym keysym) {
  if (lost) return;
  // Every level gets the same keysym, so held modifiers cannot change the character.
  const int levels = keymap.keysyms_per_keycode();
  std::vector<KeySym> syms(static_cast<std::size_t>(levels), keysym);
  x11::xlib().change_keyboard_mapping(display, code, levels, syms.data(), 1);
  keymap.set(code, keysym);
}

void X11Keyboard::Impl::wait_until_settled() {
  sync();
  if (last_key && !lost) (void)sync::sleep_until(sync::Context(clock), *last_key + timings.settle);
}

KeyCode X11Keyboard::Impl::least_recently_used(const std::set<KeyCode>& keep) const {
  std::optional<KeyCode> code;
  time_point oldest = time_point::max();
  for (KeyCode candidate : spare) {
    if (keep.contains(candidate)) continue;
    auto it = used.find(candidate);
    if (it == used.end()) return candidate;
    if (it->second < oldest) {
      oldest = it->second;
      code = candidate;
    }
  }
  return *code;  // callers keep fewer key codes than there are spare ones
}

void X11Keyboard::Impl::bind_all(const std::vector<Keysym>& fresh, std::set<KeyCode> keep) {
  // Clients read the map lazily and may lose a change that arrives while they fetch it: the map
  // changes only once the keys sent before have had time to be read, and all at once.
  wait_until_settled();
  if (lost) return;
  for (Keysym keysym : fresh) {
    const KeyCode code = least_recently_used(keep);
    std::erase_if(bound, [code](const auto& entry) { return entry.second == code; });
    set_mapping(code, keysym);
    bound[keysym] = code;
    keep.insert(code);
  }
  sync();
}

KeyCode X11Keyboard::Impl::typing_key_code(Keysym keysym) {
  if (lost) return 0;
  // A key that types the character at its first level needs no binding.
  const KeyCode own = keymap.code_of(keysym);
  if (own != 0 && keymap.first_level(own) == keysym) return own;
  auto it = bound.find(keysym);
  return it == bound.end() ? 0 : it->second;
}

KeyCode X11Keyboard::Impl::key_code_for(Keysym keysym) {
  if (lost) return 0;
  if (const KeyCode own = keymap.code_of(keysym); own != 0) return own;
  if (!bound.contains(keysym)) bind_all({keysym}, {});
  const auto found = bound.find(keysym);
  return found == bound.end() ? 0 : found->second;  // none once the connection is lost
}

void X11Keyboard::Impl::press_held(KeyCode code) {
  if (held[code]++ == 0) fake(code, true);
}

void X11Keyboard::Impl::release_held(KeyCode code) {
  int& count = held[code];
  if (count > 1) {
    --count;
    return;
  }
  count = 0;
  fake(code, false);
}

// Binds what the code points from `from` on need, as many as the spare key codes hold, types
// them, and returns where it stopped.
std::size_t X11Keyboard::Impl::type_group(const std::vector<char32_t>& code_points,
                                          std::size_t from) {
  std::vector<Keysym> fresh;
  std::set<KeyCode> keep;
  std::size_t end = from;
  for (; end < code_points.size(); ++end) {
    const Keysym keysym = x11::keysym_for_code_point(code_points[end]);
    // Every spare key code this group types must stay bound until it is typed.
    const bool full = keep.size() + fresh.size() == spare.size();
    if (const KeyCode code = typing_key_code(keysym); code != 0) {
      if (bound.contains(keysym) && !keep.contains(code)) {
        if (full) break;
        keep.insert(code);
      }
    } else if (std::ranges::find(fresh, keysym) == fresh.end()) {
      if (full) break;
      fresh.push_back(keysym);
    }
  }
  if (!fresh.empty()) bind_all(fresh, keep);
  for (std::size_t i = from; i < end; ++i) {
    const KeyCode code = typing_key_code(x11::keysym_for_code_point(code_points[i]));
    fake(code, true);
    fake(code, false);
    used[code] = clock.now();
  }
  last_key = clock.now();
  return end;
}

void X11Keyboard::Impl::type_string(const std::u16string& units) {
  const std::vector<char32_t> code_points = x11::code_points_to_type(units);
  for (std::size_t from = 0; from < code_points.size() && !lost;)
    from = type_group(code_points, from);
}

void X11Keyboard::Impl::post_flags_changed(const KeyEvent& event) {
  const auto flag = x11::modifier_flag_of(event.key_code);
  const auto keysym = x11::keysym_for_key_code(event.key_code);
  if (!flag || !keysym) return;
  const KeyCode code = key_code_for(*keysym);
  if (event.flags & *flag)
    press_held(code);
  else
    release_held(code);
}

bool X11Keyboard::Impl::command_modifier_held() const {
  return std::ranges::any_of(command_downs, [](const auto& entry) {
    return std::ranges::find(entry.second, true) != entry.second.end();
  });
}

void X11Keyboard::Impl::post_command_key(const KeyEvent& event) {
  auto& downs = command_downs[event.key_code];
  bool as_modifier = true;
  if (event.type == KeyEventType::KeyDown) {
    // A down that sets the Command flag while no Command modifier is held presses that
    // modifier; any other is the combination's own key.
    as_modifier = (event.flags & key_flags::command) && !command_modifier_held();
    downs.push_back(as_modifier);
  } else if (!downs.empty()) {
    as_modifier = downs.back();
    downs.pop_back();
  }
  const KeyCode code = key_code_for(x11::command_key_keysym(event.key_code, as_modifier));
  event.type == KeyEventType::KeyDown ? press_held(code) : release_held(code);
}

// Why keys posted now would reach no application; none when they reach one. A window that goes
// while it is read is no error of the keyboard's posts.
std::optional<std::string> X11Keyboard::Impl::unreachable_focus() {
  const std::optional<XErrorEvent> refused_before = refused;
  auto application = x11::focused_application(display);
  refused = refused_before;
  if (application || lost) return std::nullopt;  // a lost connection is told as such
  return texts::nothing_focused(display_name, application.error());
}

// Cmd+V as inject_text posts it: the V key carrying the Command flag, no Command key held.
bool X11Keyboard::Impl::is_paste(const KeyEvent& event) const {
  constexpr std::uint16_t kKeyV = 0x09;
  return event.key_code == kKeyV && event.flags == key_flags::command && !command_modifier_held();
}

// Shift+Insert, the one paste shortcut every program takes; the Shift key is held around the
// key's down and its up alike, unless an earlier event holds it.
void X11Keyboard::Impl::post_paste(const KeyEvent& event) {
  constexpr PasteShortcut shortcut = desktop_paste_shortcut();
  const KeyCode code = key_code_for(shortcut.key_keysym);
  const KeyCode modifier = key_code_for(shortcut.modifier_keysym);
  const bool around = held[modifier] == 0;
  if (around) fake(modifier, true);
  fake(code, event.type == KeyEventType::KeyDown);
  if (around) fake(modifier, false);
}

void X11Keyboard::Impl::post_key(const KeyEvent& event) {
  if (is_paste(event)) {
    post_paste(event);
    return;
  }
  if (x11::is_command_key(event.key_code)) {
    post_command_key(event);
    return;
  }
  const auto keysym = x11::keysym_for_key_code(event.key_code);
  if (!keysym) return;
  const KeyCode code = key_code_for(*keysym);
  const bool down = event.type == KeyEventType::KeyDown;
  if (x11::modifier_flag_of(event.key_code)) {
    down ? press_held(code) : release_held(code);
    return;
  }
  std::vector<KeyCode> around;  // modifiers the flags ask for that no earlier event holds
  for (Keysym modifier : x11::keysyms_for_flags(event.flags)) {
    const KeyCode modifier_code = key_code_for(modifier);
    if (held[modifier_code] == 0) around.push_back(modifier_code);
  }
  for (KeyCode modifier_code : around)
    fake(modifier_code, true);
  fake(code, down);
  for (auto it = around.rbegin(); it != around.rend(); ++it)
    fake(*it, false);
}

Result<std::unique_ptr<X11Keyboard>, X11KeyboardError> X11Keyboard::open(
    const std::string& display_name, sync::Clock& clock, X11KeyboardTimings timings) {
  using Kind = X11KeyboardError::Kind;
  const auto refused = [](Kind kind, std::string name, std::string reason = {}) {
    return fail(X11KeyboardError{kind, std::move(name), std::move(reason)});
  };
  // Without a name Xlib opens the display DISPLAY names: with neither there is none to open,
  // and no reason to load Xlib.
  const char* named = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
  if (named == nullptr || *named == '\0') return refused(Kind::NoDisplay, "");
  const std::string shown = named;
  const auto& loaded = x11::load_xlib();
  if (!loaded) return refused(Kind::NoLibrary, shown, loaded.error());
  auto impl = std::make_unique<Impl>(clock, timings);
  impl->display = loaded->open_display(shown.c_str());
  if (!impl->display) return refused(Kind::NoDisplay, shown);
  impl->display_name = shown;
  watch_errors(*impl);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!loaded->test_query_extension(impl->display, &event_base, &error_base, &major, &minor))
    return refused(Kind::NoXTest, shown);
  if (!impl->keymap.read(impl->display)) return refused(Kind::NoDisplay, shown);
  impl->spare = impl->keymap.empty_codes();
  if (impl->spare.empty()) return refused(Kind::NoSpareKey, shown);
  return std::unique_ptr<X11Keyboard>(new X11Keyboard(std::move(impl)));
}

X11Keyboard::X11Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Keyboard::~X11Keyboard() = default;

bool X11Keyboard::is_trusted() {
  return true;
}
std::optional<bool> X11Keyboard::is_trusted_with_prompt() {
  return true;
}
ListenAccess X11Keyboard::listen_access() {
  return ListenAccess::Granted;
}

PasteSource X11Keyboard::paste_source() {
  return desktop_paste_shortcut().source;
}

bool X11Keyboard::focused_on_terminal() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->lost) return false;
  claim_handlers();
  const std::optional<XErrorEvent> refused_before = impl_->refused;
  const auto application = x11::focused_application(impl_->display);
  const bool terminal = application && x11::runs_terminal(impl_->display, *application);
  impl_->refused = refused_before;  // a window that goes while it is read is no post's error
  return terminal;
}

std::optional<KeyEvent> X11Keyboard::create_event(std::uint16_t key_code, bool down) {
  return KeyEvent{
      down ? KeyEventType::KeyDown : KeyEventType::KeyUp, key_code, key_flags::none, {}};
}

Result<void, std::string> X11Keyboard::post(const KeyEvent& event) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->lost) return fail(texts::connection_lost(impl_->display_name));
  claim_handlers();
  // Also the first round trip of the post: a connection lost meanwhile is found here.
  if (!impl_->keymap.read(impl_->display) && impl_->lost)
    return fail(texts::connection_lost(impl_->display_name));
  // A key going down must reach an application; going up it releases what a down pressed.
  if (event.type == KeyEventType::KeyDown) {
    if (auto why = impl_->unreachable_focus()) return fail(std::move(*why));
  }
  if (!event.unicode.empty()) {
    if (event.type == KeyEventType::KeyDown) impl_->type_string(event.unicode);
  } else if (event.type == KeyEventType::FlagsChanged) {
    impl_->post_flags_changed(event);
  } else {
    impl_->post_key(event);
  }
  impl_->sync();
  impl_->last_key = impl_->clock.now();
  if (impl_->lost) return fail(texts::connection_lost(impl_->display_name));
  if (const auto refused = std::exchange(impl_->refused, std::nullopt))
    return fail(
        texts::request_refused(impl_->display_name, refused->error_code, refused->request_code));
  return {};
}

}  // namespace kestrival::platform
