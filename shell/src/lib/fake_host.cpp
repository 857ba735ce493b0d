/*
 * Plays the windows, monitors, tray, file dialog, opener and page events in memory. Most host
 * operations pass through `record`, which notes the call and fails it when its name was given to
 * fail_on; those on a window go through `touch`, which also finds the window. Other methods set up
 * the state beforehand or read back what happened, and leave no note. One mutex guards the state:
 * the public methods take it, the private helpers expect it held, and handlers run after it is
 * released.
 */
#include "kestrival/shell/fake_host.hpp"

#include <fmt/format.h>

namespace kestrival::shell {

namespace {

// Searches depth first, an entry before its children, so the first of two equal ids in menu order
// wins. An entry with an empty id is never a match, but its children are still searched.
TrayEntry* find_entry(std::vector<TrayEntry>& entries, std::string_view id) {
  for (auto& entry : entries) {
    if (!entry.id.empty() && entry.id == id) return &entry;
    if (auto* child = find_entry(entry.children, id)) return child;
  }
  return nullptr;
}

}  // namespace

// A label added again replaces the window's whole state; handlers are kept apart and stay.
void FakeHost::add_window(std::string label, Window window) {
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = window;
}

// The label must have been added before. The result is a copy and does not follow later calls.
FakeHost::Window FakeHost::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label)->second;
}

// `primary` is an index into `monitors`. It is checked when asked for, so 2 with two monitors
// reads as no primary monitor.
void FakeHost::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void FakeHost::set_cursor(Point at) {
  std::lock_guard lock(mutex_);
  cursor_ = at;
}

// Takes the name an operation is recorded under, such as "show" or "tray.set_text", and stays in
// force for later calls. "emit" makes events vanish silently.
void FakeHost::fail_on(std::string operation) {
  std::lock_guard lock(mutex_);
  failing_.insert(std::move(operation));
}

std::vector<std::string> FakeHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Empties the call list alone; events, opened targets, the exit code and the chosen failures stay.
void FakeHost::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<FakeHost::Event> FakeHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> FakeHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<std::string> FakeHost::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// The answer serves each later pick until it is replaced; none stands for a pick without a path.
void FakeHost::answer_pick_file(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  pick_answer_ = std::move(path);
}

// An unknown id gives an empty text, the same as an entry whose text is empty.
std::string FakeHost::tray_text(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto* entry = tray_entry(id);
  return entry ? entry->text : std::string();
}

bool FakeHost::tray_checked(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto* entry = tray_entry(id);
  return entry && entry->checked;
}

// Acts as a user's click: a check item flips first, so a handler that asks is_checked sees the new
// state. The handler gets the id even when no entry has it; before install nothing happens.
void FakeHost::click(std::string_view id) {
  // Copied out under the lock and called after it, so that the handler can call back into this
  // host.
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!tray_spec_) return;
    if (auto* entry = tray_entry(id); entry && entry->kind == TrayEntry::Kind::Check)
      entry->checked = !entry->checked;
    handler = tray_spec_->on_menu_event;
  }
  if (handler) handler(id);
}

// Delivers the event on the caller's thread, with the lock released as in `click`. A label without
// a handler is ignored.
void FakeHost::send_window_event(std::string_view label, WindowEvent event) {
  EventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(label);
    if (found == handlers_.end()) return;
    handler = found->second;
  }
  handler(event);
}

// Notes the code and returns, so the caller runs on; a second exit overwrites the first code.
// fail_on has no effect here.
void FakeHost::exit(int code) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("exit {}", code));
  exit_code_ = code;
}

// The call is noted before the failure is decided, so calls() lists failed ones too: after
// fail_on("show"), a show of "a" adds "show a" and returns "show failed".
HostResult<void> FakeHost::record(std::string_view operation, std::string call) {
  calls_.push_back(std::move(call));
  if (failing_.contains(operation)) return fail(fmt::format("{} failed", operation));
  return {};
}

// A chosen failure comes before the lookup, so it hides a missing window, and a call on an unknown
// label is still noted. The pointer leads into `windows_` and is good only while the caller holds
// the lock.
HostResult<FakeHost::Window*> FakeHost::touch(std::string_view operation, std::string_view label,
                                              std::string detail) {
  auto call = fmt::format("{} {}", operation, label);
  if (!detail.empty()) call += " " + detail;
  if (auto recorded = record(operation, std::move(call)); !recorded) return fail(recorded.error());
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail(fmt::format("no window {}", label));
  return &found->second;
}

bool FakeHost::exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// The whole body of a window setter, which must name its parameter `label`. The lock lasts until
// the return, and `effect` runs only when `touch` succeeded, so a failed call leaves the window as
// it was.
#define KESTRIVAL_FAKE_SETTER(name, detail, effect) \
  std::lock_guard lock(mutex_);                     \
  auto window = touch(name, label, detail);         \
  if (!window) return fail(window.error());         \
  [[maybe_unused]] Window& w = **window;            \
  effect;                                           \
  return {};

// Changes `visible` alone: a minimized window stays minimized and focus does not move.
HostResult<void> FakeHost::show(std::string_view label){KESTRIVAL_FAKE_SETTER(
    "show", "", w.visible = true)} HostResult<void> FakeHost::hide(std::string_view label){
    // The parentheses keep the two assignments together as one macro argument.
    KESTRIVAL_FAKE_SETTER(
        "hide", "",
        (w.visible = false,
         w.focused = false))} HostResult<void> FakeHost::unminimize(std::string_view label){
    KESTRIVAL_FAKE_SETTER(
        "unminimize", "",
        w.minimized = false)} HostResult<void> FakeHost::focus(std::string_view label){
    // Other windows keep their own flag, so two can count as focused at once.
    KESTRIVAL_FAKE_SETTER(
        "focus", "",
        w.focused = true)} HostResult<void> FakeHost::set_shadow(std::string_view label,
                                                                 bool on){KESTRIVAL_FAKE_SETTER(
    "set_shadow", on ? "on" : "off",
    w.shadow = on)} HostResult<void> FakeHost::set_background_color(std::string_view label,
                                                                    Rgba color){
    // The colour is not part of the noted call; a test reads it from window().
    KESTRIVAL_FAKE_SETTER(
        "set_background_color", "",
        w.background =
            color)} HostResult<void> FakeHost::set_webview_background_color(std::string_view label,
                                                                            Rgba color){
    KESTRIVAL_FAKE_SETTER(
        "set_webview_background_color", "",
        w.webview_background =
            color)} HostResult<void> FakeHost::set_always_on_top(std::string_view label,
                                                                 bool on){KESTRIVAL_FAKE_SETTER(
    "set_always_on_top", on ? "on" : "off",
    w.always_on_top =
        on)} HostResult<void> FakeHost::set_visible_on_all_workspaces(std::string_view label,
                                                                      bool on){
    KESTRIVAL_FAKE_SETTER(
        "set_visible_on_all_workspaces", on ? "on" : "off",
        w.all_workspaces = on)} HostResult<void> FakeHost::set_position(std::string_view label,
                                                                        Point at){
    // The noted text carries the place: 10 and 20 for "hud" give "set_position hud 10,20".
    KESTRIVAL_FAKE_SETTER("set_position", fmt::format("{},{}", at.x, at.y), w.position = at)}
#undef KESTRIVAL_FAKE_SETTER

// Queries are noted and can be made to fail just like setters.
HostResult<bool> FakeHost::is_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto window = touch("is_visible", label);
  if (!window) return fail(window.error());
  return (*window)->visible;
}

HostResult<Point> FakeHost::position(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto window = touch("position", label);
  if (!window) return fail(window.error());
  return (*window)->position;
}

HostResult<Appearance> FakeHost::theme(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto window = touch("theme", label);
  if (!window) return fail(window.error());
  return (*window)->theme;
}

HostResult<std::optional<Monitor>> FakeHost::current_monitor(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto window = touch("current_monitor", label);
  if (!window) return fail(window.error());
  const auto index = (*window)->monitor;
  // No monitor, or an index past the list, is a success without a value; only an unknown label or
  // a chosen failure is an error.
  if (!index || *index >= monitors_.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_[*index]);
}

HostResult<std::optional<Monitor>> FakeHost::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("primary_monitor", "primary_monitor"); !recorded)
    return fail(recorded.error());
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_[*primary_]);
}

HostResult<std::vector<Monitor>> FakeHost::available_monitors() {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("available_monitors", "available_monitors"); !recorded)
    return fail(recorded.error());
  return monitors_;
}

HostResult<Point> FakeHost::cursor_position() {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("cursor_position", "cursor_position"); !recorded)
    return fail(recorded.error());
  return cursor_;
}

// Keeps one handler a label, the latest. The window need not exist, and fail_on does not apply.
void FakeHost::on_window_event(std::string_view label, EventHandler handler) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("on_window_event {}", label));
  handlers_[std::string(label)] = std::move(handler);
}

// Null before install or for an unknown id. The pointer leads into the installed menu, so it must
// not be kept past the lock or the next install.
TrayEntry* FakeHost::tray_entry(std::string_view id) {
  return tray_spec_ ? find_entry(tray_spec_->menu, id) : nullptr;
}

// Shares the search of the other overload; the result is const again for the caller.
const TrayEntry* FakeHost::tray_entry(std::string_view id) const {
  return const_cast<FakeHost*>(this)->tray_entry(id);
}

// Replaces the whole earlier menu, its changed texts and checks included; a failed install keeps
// the old one.
HostResult<void> FakeHost::install(TraySpec spec) {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("tray.install", "tray.install " + spec.id); !recorded)
    return fail(recorded.error());
  tray_spec_ = std::move(spec);
  return {};
}

HostResult<void> FakeHost::set_text(std::string_view id, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("tray.set_text", fmt::format("tray.set_text {} {}", id, text));
      !recorded)
    return fail(recorded.error());
  auto* entry = tray_entry(id);
  if (!entry) return fail(fmt::format("no tray entry {}", id));
  entry->text = std::string(text);
  return {};
}

// Sets the state without running the menu handler, unlike `click`. An entry of another kind is
// refused like an unknown id.
HostResult<void> FakeHost::set_checked(std::string_view id, bool checked) {
  std::lock_guard lock(mutex_);
  if (auto recorded =
          record("tray.set_checked", fmt::format("tray.set_checked {} {}", id, checked));
      !recorded)
    return fail(recorded.error());
  auto* entry = tray_entry(id);
  if (!entry || entry->kind != TrayEntry::Kind::Check)
    return fail(fmt::format("no tray check item {}", id));
  entry->checked = checked;
  return {};
}

HostResult<bool> FakeHost::is_checked(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("tray.is_checked", fmt::format("tray.is_checked {}", id)); !recorded)
    return fail(recorded.error());
  const auto* entry = tray_entry(id);
  if (!entry || entry->kind != TrayEntry::Kind::Check)
    return fail(fmt::format("no tray check item {}", id));
  return entry->checked;
}

// The filters are neither noted nor applied to the prepared answer.
HostResult<std::optional<std::string>> FakeHost::pick_file(std::string_view title,
                                                           const std::vector<FileFilter>&) {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("pick_file", fmt::format("pick_file {}", title)); !recorded)
    return fail(recorded.error());
  return pick_answer_;
}

HostResult<void> FakeHost::open(std::string_view path_or_url) {
  std::lock_guard lock(mutex_);
  if (auto recorded = record("open", fmt::format("open {}", path_or_url)); !recorded)
    return fail(recorded.error());
  // Reached by successful calls only, so opened() leaves out the failed ones that calls() lists.
  opened_.emplace_back(path_or_url);
  return {};
}

// There is no result to carry a failure, so a chosen one shows only as an event that is absent
// from events().
void FakeHost::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  if (failing_.contains("emit")) return;
  events_.push_back({std::string(label), std::string(event), payload});
}

// Stores a single event under the label "*", not one for each window. The lock is left to emit_to.
void FakeHost::emit_all(std::string_view event, const json::Value& payload) {
  emit_to("*", event, payload);
}

}  // namespace kestrival::shell
