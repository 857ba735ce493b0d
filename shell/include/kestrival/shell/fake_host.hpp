// FakeHost: an in-memory desktop for the shell's tests. Windows, monitors, the cursor and the
// tray are plain state the test sets and reads; every call is recorded in order, and any
// operation can be made to fail by its name.
//
// Threads: members may be called from any thread (one lock). The main thread is the thread that
// made the host: tests run what was posted with `main_thread().run_pending()`, and `click()`
// calls the tray's handler on the calling thread, as a main-thread event would.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "kestrival/platform/appkit/recording_fake.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

class FakeHost final : public Host, Windows, Tray, Dialogs, Opener, Emitter {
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
    std::optional<std::size_t> monitor = {};  // index into monitors
  };
  struct Event {
    std::string label = {};  // "*" for every window
    std::string name = {};
    json::Value payload = {};
    bool operator==(const Event&) const = default;
  };

  // Test set-up and inspection; all under the host's lock.
  void add_window(std::string label, Window window);
  [[nodiscard]] Window window(std::string_view label) const;
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary);
  void set_cursor(Point at);
  // The named operation ("show", "cursor_position", "tray.set_text", ...) fails from now on.
  void fail_on(std::string operation);
  // Every call so far, in order: "show hud", "set_position hud 634,708", ...
  [[nodiscard]] std::vector<std::string> calls() const;
  void clear_calls();
  [[nodiscard]] std::vector<Event> events() const;
  [[nodiscard]] std::optional<int> exit_code() const;
  [[nodiscard]] std::vector<std::string> opened() const;
  void answer_pick_file(std::optional<std::string> path);
  [[nodiscard]] const std::optional<TraySpec>& tray_spec() const { return tray_spec_; }
  [[nodiscard]] std::string tray_text(std::string_view id) const;
  [[nodiscard]] bool tray_checked(std::string_view id) const;
  // A user's choice of a tray entry: a check item toggles its mark first, then the handler runs.
  void click(std::string_view id);
  // The window's event handler, as the toolkit would call it.
  void send_window_event(std::string_view label, WindowEvent event);
  [[nodiscard]] platform::RecordingAppIcon& recorded_icon() { return icon_; }

  Windows& windows() override { return *this; }
  Tray& tray() override { return *this; }
  Dialogs& dialogs() override { return *this; }
  Opener& opener() override { return *this; }
  Emitter& emitter() override { return *this; }
  platform::AppIcon& app_icon() override { return icon_; }
  sync::MainThread& main_thread() override { return main_; }
  void exit(int code) override;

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
  HostResult<void> open(std::string_view path_or_url) override;
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
  void emit_all(std::string_view event, const json::Value& payload) override;

  // Records `call`; an error when its operation was made to fail.
  HostResult<void> record(std::string_view operation, std::string call);
  // Records and finds the window; an error when it fails or there is none.
  HostResult<Window*> touch(std::string_view operation, std::string_view label,
                            std::string detail = {});
  TrayEntry* tray_entry(std::string_view id);
  const TrayEntry* tray_entry(std::string_view id) const;

  mutable std::mutex mutex_;
  sync::MainThread main_;
  platform::RecordingAppIcon icon_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, EventHandler, std::less<>> handlers_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  Point cursor_;
  std::set<std::string, std::less<>> failing_;
  std::vector<std::string> calls_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::optional<std::string> pick_answer_;
  std::optional<int> exit_code_;
  std::optional<TraySpec> tray_spec_;
};

}  // namespace kestrival::shell
