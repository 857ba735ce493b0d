// InMemoryDesktop: a desktop with no native window, the loopback host's and the shell's tests'.
// Windows, monitors, the cursor, the tray menu and the file dialog's answer are plain state that
// its owner sets and reads; the icon keeps every image it was given. It starts with no window and
// no monitor. No window event comes unless its owner sends one (send_window_event), and no tray
// choice unless its owner makes one (click).
//
// A watcher, when given, sees every Windows, Tray and Dialogs call before it is carried out, as
// the call's text ("show hud", "set_position hud 634,708", "tray.set_text status 已连接", ...)
// under its operation's name ("show", "tray.set_text"); an error it gives fails the call with
// that error. It is called under the desktop's lock, so calls are seen in the order they take
// effect, and it must not call the desktop.
//
// Threads: every member may be called from any thread (one lock). The main thread is a
// sync::MainThread that the owner runs; click() and send_window_event() call their handler on the
// calling thread, as a main-thread event would.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/platform/appkit/recording_fake.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

class InMemoryDesktop : Windows, Tray, Dialogs {
 public:
  struct Window {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool shadow = true;
    bool always_on_top = false;
    bool all_workspaces = false;
    std::optional<Rgba> background = {};
    std::optional<Rgba> webview_background = {};
    Point position = {};
    Appearance theme = Appearance::Light;
    std::optional<std::size_t> monitor = {};  // index into the monitors
  };
  using Watcher = std::function<HostResult<void>(std::string_view operation, std::string call)>;

  explicit InMemoryDesktop(Watcher watcher = {});

  Windows& windows() { return *this; }
  Tray& tray() { return *this; }
  Dialogs& dialogs() { return *this; }
  platform::AppIcon& app_icon() { return icon_; }
  sync::MainThread& main_thread() { return main_; }

  void add_window(std::string label, Window window);
  // The window's state; `label` must name a window.
  [[nodiscard]] Window window(std::string_view label) const;
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
  void set_cursor(Point at);
  // What every later file dialog answers: the path, or none for "cancelled" (the answer until
  // told another).
  void answer_pick_file(std::optional<std::string> path);
  [[nodiscard]] std::optional<TraySpec> tray_spec() const;
  [[nodiscard]] std::string tray_text(std::string_view id) const;
  [[nodiscard]] bool tray_checked(std::string_view id) const;
  // A user's choice of a tray entry: a check item toggles its mark first, then the handler runs.
  void click(std::string_view id);
  // The window's event handler, as the toolkit would call it.
  void send_window_event(std::string_view label, WindowEvent event);
  [[nodiscard]] const platform::RecordingAppIcon& recorded_icon() const { return icon_; }

 private:
  bool exists(std::string_view label) override;
  HostResult<void> show(std::string_view label) override;
  HostResult<void> hide(std::string_view label) override;
  HostResult<void> unminimize(std::string_view label) override;
  HostResult<void> focus(std::string_view label) override;
  HostResult<bool> is_visible(std::string_view label) override;
  HostResult<void> set_shadow(std::string_view label, bool on) override;
  HostResult<void> set_background_color(std::string_view label, Rgba color) override;
  HostResult<void> set_webview_background_color(std::string_view label, Rgba color) override;
  HostResult<void> set_always_on_top(std::string_view label, bool on) override;
  HostResult<void> set_visible_on_all_workspaces(std::string_view label, bool on) override;
  HostResult<void> set_position(std::string_view label, Point at) override;
  HostResult<Point> position(std::string_view label) override;
  HostResult<Appearance> theme(std::string_view label) override;
  HostResult<std::optional<Monitor>> current_monitor(std::string_view label) override;
  HostResult<std::optional<Monitor>> primary_monitor() override;
  HostResult<std::vector<Monitor>> available_monitors() override;
  HostResult<Point> cursor_position() override;
  void on_window_event(std::string_view label, EventHandler handler) override;

  HostResult<void> install(TraySpec spec) override;
  HostResult<void> set_text(std::string_view id, std::string_view text) override;
  HostResult<void> set_checked(std::string_view id, bool checked) override;
  HostResult<bool> is_checked(std::string_view id) override;

  HostResult<std::optional<std::string>> pick_file(std::string_view title,
                                                   const std::vector<FileFilter>& filters) override;

  // The watcher's verdict on a call whose text `text()` makes, made only when there is a
  // watcher. Called under the lock.
  template <class Text>
  HostResult<void> watch(std::string_view operation, const Text& text);
  // A window call under the lock, seen as "<operation> <label>[ <detail>]": once the watcher let
  // it through, `change` runs on the window, or `read` reads it; an error when there is none.
  template <class Change>
  HostResult<void> change_window(std::string_view operation, std::string_view label,
                                 std::string_view detail, const Change& change);
  template <class T, class Read>
  HostResult<T> read_window(std::string_view operation, std::string_view label, const Read& read);
  TrayEntry* tray_entry(std::string_view id);
  const TrayEntry* tray_entry(std::string_view id) const;

  const Watcher watcher_;
  mutable std::mutex mutex_;
  sync::MainThread main_;
  platform::RecordingAppIcon icon_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, EventHandler, std::less<>> handlers_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  Point cursor_;
  std::optional<TraySpec> tray_;
  std::optional<std::string> pick_answer_;
};

}  // namespace kestrival::shell
