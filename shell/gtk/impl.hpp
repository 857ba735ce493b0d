// The GTK host's parts; GTK and WebKit types stay inside shell/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/platform/appkit/gtk.hpp"
#include "kestrival/shell/gtk_host.hpp"
#include "kestrival/shell/xdg_opener.hpp"

namespace kestrival::shell::gtk {

// What a state sent to a page looks like on screen, as the page reports its frames.
struct Look {
  std::string phase, mode;
  bool operator==(const Look&) const = default;
};

// A window hidden at start (the HUD) is shown only once its page has drawn the state it is
// shown for: a web view shown before then opens on an empty box (black without a compositor)
// or on the frame it was hidden with, the last state before, for as long as its page takes to
// draw, which is a second and more under load; and a hidden page draws nothing. So each show is
// held: the window is mapped where its page draws but nobody sees it (held_show.cpp), and shows
// in its place once the page reports a frame of a state sent for the show (or after `limit`). Hides
// wait the other way: a page behind its states would otherwise never show the last one, so the
// window stays until the last state has been on screen as long as it had before the hide was asked
// (or `limit` passed with no frame of it).
struct HeldShow {
  bool waits = false;   // the window's shows and hides wait for its page
  bool held = false;    // shown, but out of sight until a state sent since is drawn
  bool hiding = false;  // hidden as asked, still in sight until its last state was seen
  std::chrono::milliseconds limit{};
  guint timer = 0;
  std::vector<Look> sent_for_show;  // the looks sent since the window went
  std::optional<Look> last_sent;
  std::chrono::steady_clock::time_point last_sent_at;
  std::optional<Look> drawn;
  std::chrono::steady_clock::time_point drawn_at;
  std::chrono::steady_clock::time_point hide_asked_at;
  std::optional<Look> last_look;  // while hiding: the last look sent before the hide
  std::chrono::steady_clock::time_point last_look_sent_at;
  // While hiding: the latest delivery of the state event, which says goodbye; the page gets it
  // as the window goes, so that it keeps drawing the last look until then.
  std::string after_hide;
};

struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* background = nullptr;
  Windows::EventHandler on_event;
  HeldShow held_show;
  std::string shown_state_event;  // the event whose state a held show waits to be drawn
  std::function<void(const std::string& script)> run_in_page;
  std::optional<GdkPoint> place;  // logical: where the window goes when shown
  // The spec's `latest_while_hidden` event: while the window is hidden only its latest delivery
  // is kept, and it runs as the window is shown, before the page can draw.
  std::string latest_while_hidden;
  std::string waiting_delivery;
  // The page's address, loaded again in a new web process when the one it ran in ended, and
  // when that last happened, within the bound.
  std::string page_uri;
  PageReloads reload_bound;
  std::deque<std::chrono::steady_clock::time_point> reloads;
};

// Whether the window's page may be loaded again `now`, within its bound; a yes is counted.
bool reload_allowed(Window& w, std::chrono::steady_clock::time_point now);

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

  // Main thread: the page of `label` has painted a frame of `look`.
  void painted(std::string_view label, Look look);
  // Main thread: ends the waits before the windows go.
  void end_waits();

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
