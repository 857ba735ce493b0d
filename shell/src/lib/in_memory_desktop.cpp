/*
 * Keeps windows, the tray menu and the file dialog's answer as plain members behind one mutex, in
 * place of a native desktop. Window calls look their label up in a map that the constructor fills,
 * and a label outside it gets an error. Setters go through change_window, which holds the lock
 * across both lookup and change. Tray calls lock first and then search the stored menu, finding
 * nothing before install has run. Monitor, theme and cursor queries answer with fixed values.
 */
#include "lib/in_memory_desktop.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrival::shell {

namespace {

const Monitor the_monitor{"loopback", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0};

constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Searches depth first, testing an entry before its children, so the first of two equal ids wins.
// An entry with an empty id can't match, even when an empty id is asked for, yet its children are
// still searched. The pointer leads into the caller's vector and lasts only while that is
// unchanged.
TrayEntry* find_entry(std::vector<TrayEntry>& entries, std::string_view id) {
  for (auto& entry : entries) {
    if (!entry.id.empty() && entry.id == id) return &entry;
    if (auto* child = find_entry(entry.children, id)) return child;
  }
  return nullptr;
}

HostError no_window(std::string_view label) {
  return fmt::format("no window {}", label);
}

}  // namespace

InMemoryDesktop::InMemoryDesktop() {
  windows_.emplace(std::string(main_window), Window{.visible = true});
  windows_.emplace(std::string(hud_window), Window{});
}

void InMemoryDesktop::answer_pick_file(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  pick_answer_ = std::move(path);
}

// The mutex isn't recursive, so `change` must not call back into a member that locks. A `change`
// that does nothing still has its use: an unknown label is reported as an error.
template <class Change>
HostResult<void> InMemoryDesktop::change_window(std::string_view label, const Change& change) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail(no_window(label));
  change(found->second);
  return {};
}

bool InMemoryDesktop::exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

HostResult<void> InMemoryDesktop::show(std::string_view label) {
  return change_window(label, [](Window& w) { w.visible = true; });
}

HostResult<void> InMemoryDesktop::hide(std::string_view label) {
  return change_window(label, [](Window& w) { w.visible = false; });
}

HostResult<void> InMemoryDesktop::set_position(std::string_view label, Point at) {
  return change_window(label, [at](Window& w) { w.position = at; });
}

// What only a native window would show: taken for a window that exists, kept nowhere.
HostResult<void> InMemoryDesktop::unminimize(std::string_view label) {
  return change_window(label, [](Window&) {});
}
HostResult<void> InMemoryDesktop::focus(std::string_view label) {
  return change_window(label, [](Window&) {});
}
HostResult<void> InMemoryDesktop::set_shadow(std::string_view label, bool) {
  return change_window(label, [](Window&) {});
}
HostResult<void> InMemoryDesktop::set_background_color(std::string_view label, Rgba) {
  return change_window(label, [](Window&) {});
}
HostResult<void> InMemoryDesktop::set_webview_background_color(std::string_view label, Rgba) {
  return change_window(label, [](Window&) {});
}
HostResult<void> InMemoryDesktop::set_always_on_top(std::string_view label, bool) {
  return change_window(label, [](Window&) {});
}
HostResult<void> InMemoryDesktop::set_visible_on_all_workspaces(std::string_view label, bool) {
  return change_window(label, [](Window&) {});
}

HostResult<bool> InMemoryDesktop::is_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail(no_window(label));
  return found->second.visible;
}

HostResult<Point> InMemoryDesktop::position(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail(no_window(label));
  return found->second.position;
}

HostResult<Appearance> InMemoryDesktop::theme(std::string_view label) {
  // exists() takes and releases the lock itself; holding it here as well would deadlock.
  if (!exists(label)) return fail(no_window(label));
  return Appearance::Light;
}

HostResult<std::optional<Monitor>> InMemoryDesktop::current_monitor(std::string_view label) {
  if (!exists(label)) return fail(no_window(label));
  return std::optional<Monitor>(the_monitor);
}

HostResult<std::optional<Monitor>> InMemoryDesktop::primary_monitor() {
  return std::optional<Monitor>(the_monitor);
}

HostResult<std::vector<Monitor>> InMemoryDesktop::available_monitors() {
  return std::vector<Monitor>{the_monitor};
}

HostResult<Point> InMemoryDesktop::cursor_position() {
  return Point{};
}

void InMemoryDesktop::on_window_event(std::string_view, EventHandler) {}

// Takes no lock: the caller must hold the mutex and keep it while using the pointer, since
// install() replaces the menu it leads into.
TrayEntry* InMemoryDesktop::tray_entry(std::string_view id) {
  return tray_ ? find_entry(tray_->menu, id) : nullptr;
}

HostResult<void> InMemoryDesktop::install(TraySpec spec) {
  std::lock_guard lock(mutex_);
  // Replaces the whole menu, so texts and check marks set since the last install are lost.
  tray_ = std::move(spec);
  return {};
}

HostResult<void> InMemoryDesktop::set_text(std::string_view id, std::string_view text) {
  std::lock_guard lock(mutex_);
  auto* entry = tray_entry(id);
  if (!entry) return fail(fmt::format("no tray entry {}", id));
  entry->text = std::string(text);
  return {};
}

HostResult<void> InMemoryDesktop::set_checked(std::string_view id, bool checked) {
  std::lock_guard lock(mutex_);
  auto* entry = tray_entry(id);
  // A matching id isn't enough: an entry of another kind is refused and left unchanged.
  if (!entry || entry->kind != TrayEntry::Kind::Check)
    return fail(fmt::format("no tray check item {}", id));
  entry->checked = checked;
  return {};
}

HostResult<bool> InMemoryDesktop::is_checked(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto* entry = tray_entry(id);
  if (!entry || entry->kind != TrayEntry::Kind::Check)
    return fail(fmt::format("no tray check item {}", id));
  return entry->checked;
}

HostResult<std::optional<std::string>> InMemoryDesktop::pick_file(std::string_view,
                                                                  const std::vector<FileFilter>&) {
  std::lock_guard lock(mutex_);
  return pick_answer_;
}

bool InMemoryDesktop::set_application_icon(std::span<const std::uint8_t> png) {
  // The size test must come first, since std::equal reads eight bytes from `png` whatever its
  // length. Only those leading bytes are compared: a seven-byte input fails, while eight matching
  // ones pass with no image data behind them.
  return png.size() >= std::size(png_signature) &&
         std::equal(std::begin(png_signature), std::end(png_signature), png.begin());
}

}  // namespace kestrival::shell
