// The GTK host's parts; GTK and WebKit types stay inside shell/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "kestrival/platform/appkit/gtk.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/shell/xdg_opener.hpp"

namespace kestrival::shell::gtk {

// A web view shown before its page has drawn a frame is an empty box (black without a
// compositor) until the page catches up, which takes a second under load; and a hidden page draws
// nothing. So a window hidden at start holds its first show: it is mapped outside every monitor,
// where its page can draw, and comes to its place once the page reports its first frame (or
// after `limit`, for a page that never reports).
struct FirstShow {
  bool waiting = false;  // true until the page has drawn its first frame
  bool held = false;     // shown, but outside the monitors until that frame
  std::chrono::milliseconds limit{};
  guint limit_source = 0;
};

struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* background = nullptr;
  Windows::EventHandler on_event;
  FirstShow first_show;
  std::optional<GdkPoint> place;  // logical: where the window goes when shown
  // The spec's `latest_while_hidden` event: while the window is hidden only its latest delivery
  // is kept, and it runs as the window is shown, before the page can draw.
  std::string latest_while_hidden;
  std::string waiting_delivery;
};

class GtkWindows final : public Windows {
 public:
  explicit GtkWindows(sync::MainThread& main) : main_(main) {}
  // Main thread: the windows the host made; kept until the host ends.
  std::map<std::string, Window, std::less<>> all;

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

  // Main thread: the system look, from GTK's settings.
  static Appearance system_appearance();

  // Main thread: the page of `label` has drawn its first frame; a held show takes its place.
  void painted(std::string_view label);
  // Main thread: ends the waits before the windows go.
  void end_first_show_waits();

 private:
  template <class T, class Fn>
  HostResult<T> with_window(std::string_view label, Fn fn);
  sync::MainThread& main_;
};

class GtkTray final : public Tray {
 public:
  explicit GtkTray(sync::MainThread& main, std::filesystem::path icon_dir)
      : main_(main), icon_dir_(std::move(icon_dir)) {}
  HostResult<void> install(TraySpec spec) override;
  HostResult<void> set_text(std::string_view id, std::string_view text) override;
  HostResult<void> set_checked(std::string_view id, bool checked) override;
  HostResult<bool> is_checked(std::string_view id) override;

 private:
  struct Item {
    GtkMenuItem* item = nullptr;
    gulong handler = 0;
  };
  HostResult<void> build(const TraySpec& spec);
  GtkWidget* build_menu(const std::vector<TrayEntry>& entries);
  sync::MainThread& main_;
  std::filesystem::path icon_dir_;
  std::function<void(std::string_view)> on_menu_event_;
  std::map<std::string, Item, std::less<>> items_;
  void* indicator_ = nullptr;  // AppIndicator*
};

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(sync::MainThread& main) : main_(main) {}
  HostResult<std::optional<std::string>> pick_file(std::string_view title,
                                                   const std::vector<FileFilter>& filters) override;

 private:
  sync::MainThread& main_;
};

}  // namespace kestrival::shell::gtk
