// InMemoryDesktop: the desktop of the loopback host, which has no native window. The windows
// `main` (shown) and `hud` (hidden) are state on one 1920 × 1080 monitor; the tray menu is kept as
// state; the file dialog answers what it was told last ("cancelled" until then); the application
// icon is taken and shown nowhere. No window event ever comes.
//
// Threads: every member may be called from any thread (one lock); the main thread is a
// sync::MainThread that the host runs.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

class InMemoryDesktop final : Windows, Tray, Dialogs, platform::AppIcon {
 public:
  InMemoryDesktop();

  Windows& windows() { return *this; }
  Tray& tray() { return *this; }
  Dialogs& dialogs() { return *this; }
  platform::AppIcon& app_icon() { return *this; }
  sync::MainThread& main_thread() { return main_; }

  // What every later file dialog answers: the path, or none for "cancelled".
  void answer_pick_file(std::optional<std::string> path);

 private:
  struct Window {
    bool visible = false;
    Point position = {};
  };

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

  bool set_application_icon(std::span<const std::uint8_t> png) override;

  // Runs `change` on the window under the lock; an error when there is none.
  template <class Change>
  HostResult<void> change_window(std::string_view label, const Change& change);
  TrayEntry* tray_entry(std::string_view id);

  std::mutex mutex_;
  sync::MainThread main_;
  std::map<std::string, Window, std::less<>> windows_;
  std::optional<TraySpec> tray_;
  std::optional<std::string> pick_answer_;
};

}  // namespace kestrival::shell
