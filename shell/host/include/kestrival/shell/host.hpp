// Host: the shell's view of the desktop, split by concern. Backends: the GTK host (the desktop)
// and the loopback host (browser tests, over an in-memory desktop); the shell's tests run on a
// FakeHost over the same in-memory desktop.
//
// Threads: every member may be called from any thread. A backend whose toolkit is bound to one
// thread carries the call out there: it runs at once when called on the main thread, and
// otherwise waits until the main thread has done it. Never call a waiting member from a
// function running on the main thread's behalf while that thread waits for the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/main_thread.hpp"
#include "kestrival/platform/appkit.hpp"

namespace kestrival::shell {

// Window labels, fixed by the window table (shell_config.hpp).
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view hud_window = "hud";

// A failed host operation: the backend's own description.
using HostError = std::string;
template <class T>
using HostResult = Result<T, HostError>;

// Physical pixels of the virtual desktop.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Monitor {
  std::string name = {};
  Rect bounds = {};     // the whole monitor
  Rect work_area = {};  // without panels, menu bar and dock
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

enum class Appearance { Light, Dark };

enum class WindowEvent { CloseRequested, ThemeChanged };

class Windows {
 public:
  virtual ~Windows() = default;

  // Every operation fails when no window has `label`.
  [[nodiscard]] virtual bool exists(std::string_view label) = 0;
  [[nodiscard]] virtual HostResult<void> show(std::string_view label) = 0;
  [[nodiscard]] virtual HostResult<void> hide(std::string_view label) = 0;
  [[nodiscard]] virtual HostResult<void> unminimize(std::string_view label) = 0;
  [[nodiscard]] virtual HostResult<void> focus(std::string_view label) = 0;
  [[nodiscard]] virtual HostResult<bool> is_visible(std::string_view label) = 0;
  [[nodiscard]] virtual HostResult<void> set_shadow(std::string_view label, bool on) = 0;
  [[nodiscard]] virtual HostResult<void> set_background_color(std::string_view label,
                                                              Rgba color) = 0;
  [[nodiscard]] virtual HostResult<void> set_webview_background_color(std::string_view label,
                                                                      Rgba color) = 0;
  [[nodiscard]] virtual HostResult<void> set_always_on_top(std::string_view label, bool on) = 0;
  [[nodiscard]] virtual HostResult<void> set_visible_on_all_workspaces(std::string_view label,
                                                                       bool on) = 0;
  // Moves the window's outer top-left corner.
  [[nodiscard]] virtual HostResult<void> set_position(std::string_view label, Point at) = 0;
  // The window's outer top-left corner.
  [[nodiscard]] virtual HostResult<Point> position(std::string_view label) = 0;
  // The appearance the window is drawn in (the system's, as no window fixes its own).
  [[nodiscard]] virtual HostResult<Appearance> theme(std::string_view label) = 0;
  // none: the window is on no monitor.
  [[nodiscard]] virtual HostResult<std::optional<Monitor>> current_monitor(
      std::string_view label) = 0;
  [[nodiscard]] virtual HostResult<std::optional<Monitor>> primary_monitor() = 0;
  [[nodiscard]] virtual HostResult<std::vector<Monitor>> available_monitors() = 0;
  [[nodiscard]] virtual HostResult<Point> cursor_position() = 0;

  // Called on the main thread for each event of the window; a close request never closes it
  // when a handler is set (the handler decides). One handler per window; a later one replaces.
  using EventHandler = std::function<void(WindowEvent)>;
  virtual void on_window_event(std::string_view label, EventHandler handler) = 0;
};

// One entry of the tray menu, top to bottom; a submenu holds its entries in `children`.
struct TrayEntry {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id = {};  // empty for a submenu and a separator
  std::string text = {};
  bool enabled = true;
  bool checked = false;
  std::vector<TrayEntry> children = {};
};

struct TraySpec {
  std::string id = {};
  std::string tooltip = {};
  std::vector<TrayEntry> menu = {};
  // width × height × 4 bytes of RGBA, rows top to bottom.
  std::span<const std::uint8_t> icon_rgba = {};
  int icon_width = 0;
  int icon_height = 0;
  bool icon_is_template = false;
  bool menu_on_left_click = true;
  // Called on the main thread with the id of the chosen entry. A check item has already toggled
  // its mark for this choice.
  std::function<void(std::string_view id)> on_menu_event = {};
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Builds the menu and shows the icon; the icon stays for the life of the host.
  [[nodiscard]] virtual HostResult<void> install(TraySpec spec) = 0;
  // Each fails for an id the installed menu does not have.
  [[nodiscard]] virtual HostResult<void> set_text(std::string_view id, std::string_view text) = 0;
  [[nodiscard]] virtual HostResult<void> set_checked(std::string_view id, bool checked) = 0;
  [[nodiscard]] virtual HostResult<bool> is_checked(std::string_view id) = 0;
};

struct FileFilter {
  std::string name = {};
  std::vector<std::string> extensions = {};  // without the dot
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen file's path; none when the user cancelled. Blocks until the dialog is closed.
  [[nodiscard]] virtual HostResult<std::optional<std::string>> pick_file(
      std::string_view title, const std::vector<FileFilter>& filters) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands a path or URL to the system's default handler and waits until it has taken it.
  [[nodiscard]] virtual HostResult<void> open(std::string_view path_or_url) = 0;
};

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Sends a named event with its JSON payload to the page of one window; dropped silently when
  // the window or its page is not there.
  virtual void emit_to(std::string_view label, std::string_view event,
                       const json::Value& payload) = 0;
  // The same to every window.
  virtual void emit_all(std::string_view event, const json::Value& payload) = 0;
};

// The instant of the first exit request, which the client's shutdown is bounded from. Any thread.
class FirstRequest {
 public:
  // Keeps the first call's instant; later calls change nothing.
  void note() {
    std::chrono::steady_clock::rep none = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    (void)at_.compare_exchange_strong(none, now);
  }
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> at() const {
    const auto at = at_.load();
    if (at == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> at_{0};
};

class Host {
 public:
  virtual ~Host() = default;
  virtual Windows& windows() = 0;
  virtual Tray& tray() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Opener& opener() = 0;
  virtual Emitter& emitter() = 0;
  virtual platform::AppIcon& app_icon() = 0;
  // The thread that owns the windows; post() from anywhere to run there.
  virtual sync::MainThread& main_thread() = 0;
  // Ends the host's event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // When exit() was first called; none before.
  [[nodiscard]] virtual std::optional<std::chrono::steady_clock::time_point> exit_requested_at()
      const = 0;
};

}  // namespace kestrival::shell
