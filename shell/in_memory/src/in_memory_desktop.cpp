/*
 * Plays a whole desktop out of plain members guarded by one mutex. A Windows, Tray or Dialogs call
 * takes the lock, shows itself to the watcher, and only if that agrees looks up its window or tray
 * entry and reads or changes it; exists() alone skips the watcher. The owner's own calls, such as
 * add_window or set_monitors, take the lock but are not watched. Event handlers are copied out
 * under the lock and run after it is released, so they may call the desktop again.
 */
#include "kestrival/shell/in_memory_desktop.hpp"

#include <fmt/format.h>

namespace kestrival::shell {

namespace {

// Searches depth first, an entry before its children, and the first match wins when an id occurs
// twice. Entries with an empty id are passed over, so an empty id finds nothing, though their
// children are still searched. The pointer leads into the menu itself and holds only until the
// menu is replaced, so it must be used under the lock.
TrayEntry* find_entry(std::vector<TrayEntry>& entries, std::string_view id) {
  for (auto& entry : entries) {
    if (!entry.id.empty() && entry.id == id) return &entry;
    if (auto* child = find_entry(entry.children, id)) return child;
  }
  return nullptr;
}

const char* on_off(bool on) {
  return on ? "on" : "off";
}

}  // namespace

InMemoryDesktop::InMemoryDesktop(Watcher watcher) : watcher_(std::move(watcher)) {}

// A second window under the same label replaces the first one's state. Its event handler stays,
// because handlers are kept in a map of their own.
void InMemoryDesktop::add_window(std::string label, Window window) {
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = window;
}

// Returns a copy, so the caller can examine it without the lock while other threads go on changing
// the window.
InMemoryDesktop::Window InMemoryDesktop::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label)->second;
}

// Both change under one lock, so no reader pairs the new list with the old primary index. The
// index is not checked here but where it is read: with two monitors, a primary of 2 simply means
// none.
void InMemoryDesktop::set_monitors(std::vector<Monitor> monitors,
                                   std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void InMemoryDesktop::set_cursor(Point at) {
  std::lock_guard lock(mutex_);
  cursor_ = at;
}

void InMemoryDesktop::answer_pick_file(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  pick_answer_ = std::move(path);
}

// The copy's icon_rgba is still a span over the installer's pixels, which must outlive any reading
// of it.
std::optional<TraySpec> InMemoryDesktop::tray_spec() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

// Empty for an unknown id and before a tray is installed, the same as for an entry without text.
std::string InMemoryDesktop::tray_text(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto* entry = tray_entry(id);
  return entry ? entry->text : std::string();
}

bool InMemoryDesktop::tray_checked(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto* entry = tray_entry(id);
  return entry && entry->checked;
}

// The mark is toggled before the handler runs, so a handler asking is_checked sees the new state.
// The handler is called outside the lock because std::mutex is not recursive: one that called
// set_text would otherwise lock up. An id that no entry has still reaches the handler.
void InMemoryDesktop::click(std::string_view id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!tray_) return;
    if (auto* entry = tray_entry(id); entry && entry->kind == TrayEntry::Kind::Check)
      entry->checked = !entry->checked;
    handler = tray_->on_menu_event;
  }
  if (handler) handler(id);
}

// Calls a copy of the handler after the lock is released, so it may use the desktop or even
// replace itself while it runs. Without a handler the event is dropped.
void InMemoryDesktop::send_window_event(std::string_view label, WindowEvent event) {
  EventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(label);
    if (found == handlers_.end()) return;
    handler = found->second;
  }
  handler(event);
}

// Takes a function and not a string, so that no text is formatted when nobody watches. The mutex
// must be held already; it is not taken here.
template <class Text>
HostResult<void> InMemoryDesktop::watch(std::string_view operation, const Text& text) {
  if (!watcher_) return {};
  return watcher_(operation, text());
}

// The watcher comes before the lookup, so it also sees calls for windows that do not exist, and
// its error wins over "no window". `change` runs under the lock and must not call a member that
// locks.
template <class Change>
HostResult<void> InMemoryDesktop::change_window(std::string_view operation, std::string_view label,
                                                std::string_view detail, const Change& change) {
  std::lock_guard lock(mutex_);
  // An empty detail leaves no trailing space: "show hud", but "set_always_on_top hud on".
  auto watched = watch(operation, [&] {
    return detail.empty() ? fmt::format("{} {}", operation, label)
                          : fmt::format("{} {} {}", operation, label, detail);
  });
  if (!watched) return fail(watched.error());
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail(fmt::format("no window {}", label));
  change(found->second);
  return {};
}

template <class T, class Read>
HostResult<T> InMemoryDesktop::read_window(std::string_view operation, std::string_view label,
                                           const Read& read) {
  std::lock_guard lock(mutex_);
  auto watched = watch(operation, [&] { return fmt::format("{} {}", operation, label); });
  // The error is wrapped anew because the watcher's result carries void and this one carries T.
  if (!watched) return fail(watched.error());
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail(fmt::format("no window {}", label));
  return read(found->second);
}

// Answered from the map without asking the watcher, whose error a bool could not carry.
bool InMemoryDesktop::exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

HostResult<void> InMemoryDesktop::show(std::string_view label) {
  return change_window("show", label, "", [](Window& w) { w.visible = true; });
}

// A hidden window also loses its focus; showing it again does not bring the focus back.
HostResult<void> InMemoryDesktop::hide(std::string_view label) {
  return change_window("hide", label, "", [](Window& w) {
    w.visible = false;
    w.focused = false;
  });
}

HostResult<void> InMemoryDesktop::unminimize(std::string_view label) {
  return change_window("unminimize", label, "", [](Window& w) { w.minimized = false; });
}

// Marks this window alone: the focused mark of other windows stays as it was, and a hidden window
// is not shown.
HostResult<void> InMemoryDesktop::focus(std::string_view label) {
  return change_window("focus", label, "", [](Window& w) { w.focused = true; });
}

HostResult<void> InMemoryDesktop::set_shadow(std::string_view label, bool on) {
  return change_window("set_shadow", label, on_off(on), [on](Window& w) { w.shadow = on; });
}

// The detail is empty, so a watcher learns that the colour was set but not which colour.
HostResult<void> InMemoryDesktop::set_background_color(std::string_view label, Rgba color) {
  return change_window("set_background_color", label, "",
                       [color](Window& w) { w.background = color; });
}

HostResult<void> InMemoryDesktop::set_webview_background_color(std::string_view label, Rgba color) {
  return change_window("set_webview_background_color", label, "",
                       [color](Window& w) { w.webview_background = color; });
}

HostResult<void> InMemoryDesktop::set_always_on_top(std::string_view label, bool on) {
  return change_window("set_always_on_top", label, on_off(on),
                       [on](Window& w) { w.always_on_top = on; });
}

HostResult<void> InMemoryDesktop::set_visible_on_all_workspaces(std::string_view label, bool on) {
  return change_window("set_visible_on_all_workspaces", label, on_off(on),
                       [on](Window& w) { w.all_workspaces = on; });
}

// A watcher sees the point as "x,y" without a space, as in "set_position hud 634,708".
HostResult<void> InMemoryDesktop::set_position(std::string_view label, Point at) {
  return change_window("set_position", label, fmt::format("{},{}", at.x, at.y),
                       [at](Window& w) { w.position = at; });
}

HostResult<bool> InMemoryDesktop::is_visible(std::string_view label) {
  return read_window<bool>("is_visible", label, [](const Window& w) { return w.visible; });
}

HostResult<Point> InMemoryDesktop::position(std::string_view label) {
  return read_window<Point>("position", label, [](const Window& w) { return w.position; });
}

HostResult<Appearance> InMemoryDesktop::theme(std::string_view label) {
  return read_window<Appearance>("theme", label, [](const Window& w) { return w.theme; });
}

HostResult<std::optional<Monitor>> InMemoryDesktop::current_monitor(std::string_view label) {
  // Read under the lock read_window holds.
  return read_window<std::optional<Monitor>>("current_monitor", label, [this](const Window& w) {
    // The index may outlast the list it was meant for: a window on monitor 1 is on no monitor once
    // set_monitors leaves a single one.
    if (!w.monitor || *w.monitor >= monitors_.size()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_[*w.monitor]);
  });
}

HostResult<std::optional<Monitor>> InMemoryDesktop::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (auto watched = watch("primary_monitor", [] { return std::string("primary_monitor"); });
      !watched)
    return fail(watched.error());
  // No primary, or an index past the end, is a successful answer of none; only the watcher can
  // make this call fail.
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_[*primary_]);
}

HostResult<std::vector<Monitor>> InMemoryDesktop::available_monitors() {
  std::lock_guard lock(mutex_);
  if (auto watched = watch("available_monitors", [] { return std::string("available_monitors"); });
      !watched)
    return fail(watched.error());
  return monitors_;
}

HostResult<Point> InMemoryDesktop::cursor_position() {
  std::lock_guard lock(mutex_);
  if (auto watched = watch("cursor_position", [] { return std::string("cursor_position"); });
      !watched)
    return fail(watched.error());
  return cursor_;
}

// The label need not name a window, so a handler can be set before add_window.
void InMemoryDesktop::on_window_event(std::string_view label, EventHandler handler) {
  std::lock_guard lock(mutex_);
  // Setting a handler cannot fail: the watcher only sees it.
  (void)watch("on_window_event", [&] { return fmt::format("on_window_event {}", label); });
  handlers_[std::string(label)] = std::move(handler);
}

// Null before install, which the callers treat like an unknown id. The caller must hold the lock.
TrayEntry* InMemoryDesktop::tray_entry(std::string_view id) {
  return tray_ ? find_entry(tray_->menu, id) : nullptr;
}

// Casting const away lets both overloads share one search. That search writes nothing, and the
// result is const again.
const TrayEntry* InMemoryDesktop::tray_entry(std::string_view id) const {
  return const_cast<InMemoryDesktop*>(this)->tray_entry(id);
}

// The watcher's text reads spec.id, so it has to be made before the spec is moved into place. A
// later install replaces the whole menu, marks included.
HostResult<void> InMemoryDesktop::install(TraySpec spec) {
  std::lock_guard lock(mutex_);
  if (auto watched = watch("tray.install", [&] { return "tray.install " + spec.id; }); !watched)
    return fail(watched.error());
  tray_ = std::move(spec);
  return {};
}

// Works on an entry of whatever kind, provided it has an id, whereas the two calls below insist on
// a check item.
HostResult<void> InMemoryDesktop::set_text(std::string_view id, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (auto watched =
          watch("tray.set_text", [&] { return fmt::format("tray.set_text {} {}", id, text); });
      !watched)
    return fail(watched.error());
  auto* entry = tray_entry(id);
  if (!entry) return fail(fmt::format("no tray entry {}", id));
  entry->text = std::string(text);
  return {};
}

// Sets the mark without calling the menu handler, which only click() does. The watcher sees the
// state as "true" or "false" here, not as the "on" or "off" of the window calls.
HostResult<void> InMemoryDesktop::set_checked(std::string_view id, bool checked) {
  std::lock_guard lock(mutex_);
  if (auto watched = watch("tray.set_checked",
                           [&] { return fmt::format("tray.set_checked {} {}", id, checked); });
      !watched)
    return fail(watched.error());
  auto* entry = tray_entry(id);
  if (!entry || entry->kind != TrayEntry::Kind::Check)
    return fail(fmt::format("no tray check item {}", id));
  entry->checked = checked;
  return {};
}

HostResult<bool> InMemoryDesktop::is_checked(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto watched =
          watch("tray.is_checked", [&] { return fmt::format("tray.is_checked {}", id); });
      !watched)
    return fail(watched.error());
  const auto* entry = tray_entry(id);
  // An item of another kind is an error, so that it cannot be mistaken for an unchecked one.
  if (!entry || entry->kind != TrayEntry::Kind::Check)
    return fail(fmt::format("no tray check item {}", id));
  return entry->checked;
}

// Answers at once with the stored answer and leaves it in place, so repeated dialogs get the same
// one. The filters are ignored, and the path is not checked against them.
HostResult<std::optional<std::string>> InMemoryDesktop::pick_file(std::string_view title,
                                                                  const std::vector<FileFilter>&) {
  std::lock_guard lock(mutex_);
  if (auto watched = watch("pick_file", [&] { return fmt::format("pick_file {}", title); });
      !watched)
    return fail(watched.error());
  return pick_answer_;
}

}  // namespace kestrival::shell
