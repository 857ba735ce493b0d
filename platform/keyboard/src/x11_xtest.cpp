#include "kestrival/platform/keyboard/x11_xtest.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "x11_keysyms.hpp"

namespace kestrival::platform {

using x11::Keysym;

std::string display(const X11KeyboardError& error) {
  switch (error.kind) {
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
  int keysyms_per_keycode = 1;
  std::mutex mutex;
  std::vector<KeyCode> spare;          // key codes the map leaves empty
  std::map<Keysym, KeyCode> bound;     // characters bound to spare key codes
  std::map<KeyCode, time_point> used;  // when each spare key code last typed
  std::map<KeyCode, int> held;         // modifier keys held by posted events
  std::optional<time_point> last_key;  // when the last key was sent

  void set_mapping(KeyCode code, Keysym keysym);
  void wait_until_settled();
  KeyCode least_recently_used(const std::set<KeyCode>& keep) const;
  void bind_all(const std::vector<Keysym>& fresh, std::set<KeyCode> keep);
  KeyCode typing_key_code(Keysym keysym);
  KeyCode key_code_for(Keysym keysym);
  void fake(KeyCode code, bool down) { XTestFakeKeyEvent(display, code, down, CurrentTime); }
  void press_held(KeyCode code);
  void release_held(KeyCode code);
  std::size_t type_group(const std::vector<char32_t>& code_points, std::size_t from);
  void type_string(const std::u16string& units);
  void post_flags_changed(const KeyEvent& event);
  void post_key(const KeyEvent& event);
};

namespace {

// Key codes with no keysym at any level: free for binding characters.
std::vector<KeyCode> spare_key_codes(Display* display, int& keysyms_per_keycode) {
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                    max_code - min_code + 1, &keysyms_per_keycode);
  std::vector<KeyCode> spare;
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym* syms = map + (code - min_code) * keysyms_per_keycode;
    bool empty = true;
    for (int level = 0; level < keysyms_per_keycode; ++level)
      empty = empty && syms[level] == NoSymbol;
    if (empty) spare.push_back(static_cast<KeyCode>(code));
  }
  XFree(map);
  return spare;
}

}  // namespace

X11Keyboard::Impl::~Impl() {
  if (!display) return;
  for (const auto& [code, count] : held)
    if (count > 0) fake(code, false);
  XSync(display, False);
  // Clients may still be reading the last characters: let them before the bindings go.
  if (!bound.empty()) wait_until_settled();
  for (const auto& [keysym, code] : bound)
    set_mapping(code, NoSymbol);
  XSync(display, False);
  XCloseDisplay(display);
}

void X11Keyboard::Impl::set_mapping(KeyCode code, Keysym keysym) {
  // Every level gets the same keysym, so held modifiers cannot change the character.
  std::vector<KeySym> syms(static_cast<std::size_t>(keysyms_per_keycode), keysym);
  XChangeKeyboardMapping(display, code, keysyms_per_keycode, syms.data(), 1);
}

void X11Keyboard::Impl::wait_until_settled() {
  XSync(display, False);
  if (last_key) (void)sync::sleep_until(sync::Context(clock), *last_key + timings.settle);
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
  for (Keysym keysym : fresh) {
    const KeyCode code = least_recently_used(keep);
    std::erase_if(bound, [code](const auto& entry) { return entry.second == code; });
    set_mapping(code, keysym);
    bound[keysym] = code;
    keep.insert(code);
  }
  XSync(display, False);
}

KeyCode X11Keyboard::Impl::typing_key_code(Keysym keysym) {
  // A key that types the character at its first level needs no binding.
  const KeyCode own = XKeysymToKeycode(display, keysym);
  if (own != 0 && XkbKeycodeToKeysym(display, own, 0, 0) == keysym) return own;
  auto it = bound.find(keysym);
  return it == bound.end() ? 0 : it->second;
}

KeyCode X11Keyboard::Impl::key_code_for(Keysym keysym) {
  if (const KeyCode own = XKeysymToKeycode(display, keysym); own != 0) return own;
  if (!bound.contains(keysym)) bind_all({keysym}, {});
  return bound.at(keysym);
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
  for (std::size_t from = 0; from < code_points.size();)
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

void X11Keyboard::Impl::post_key(const KeyEvent& event) {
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
  auto impl = std::make_unique<Impl>(clock, timings);
  impl->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  const std::string shown = display_name.empty() ? XDisplayName(nullptr) : display_name;
  if (!impl->display) return fail(X11KeyboardError{X11KeyboardError::Kind::NoDisplay, shown});
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(impl->display, &event_base, &error_base, &major, &minor))
    return fail(X11KeyboardError{X11KeyboardError::Kind::NoXTest, shown});
  impl->spare = spare_key_codes(impl->display, impl->keysyms_per_keycode);
  if (impl->spare.empty()) return fail(X11KeyboardError{X11KeyboardError::Kind::NoSpareKey, shown});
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

std::optional<KeyEvent> X11Keyboard::create_event(std::uint16_t key_code, bool down) {
  return KeyEvent{
      down ? KeyEventType::KeyDown : KeyEventType::KeyUp, key_code, key_flags::none, {}};
}

void X11Keyboard::post(const KeyEvent& event) {
  std::lock_guard lock(impl_->mutex);
  if (!event.unicode.empty()) {
    if (event.type == KeyEventType::KeyDown) impl_->type_string(event.unicode);
  } else if (event.type == KeyEventType::FlagsChanged) {
    impl_->post_flags_changed(event);
  } else {
    impl_->post_key(event);
  }
  XSync(impl_->display, False);
  impl_->last_key = impl_->clock.now();
}

}  // namespace kestrival::platform
