// GtkHost: the desktop host. GTK 3 windows with WebKitGTK web views showing the application's
// own pages through the "kestrival" URI scheme (registered secure and CORS-enabled, every
// response with the content security policy), a persistent website-data folder (local storage
// survives restarts), the bridge script injected at document start into every page, the tray
// through libayatana-appindicator, and the file dialog and opener of the desktop.
//
// Only the application's own content is shown: navigation to anything but the scheme's origin
// is refused, and script messages from a page that is not the application's own are dropped.
// The HUD is placed by position, which needs X11: start() restricts GDK to its X11 backend.
//
// Threads: start(), run() and every GTK call on the thread that called start() (the main
// thread); the members of Host may be called from any thread (see host.hpp).
//
// The program reaches it only through the desktop module (desktop_module.hpp), so that GTK and
// WebKitGTK are loaded when a window is to be made and never for the other modes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestrival/shell/asset_source.hpp"
#include "kestrival/shell/bridge.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

// The origin of the application's own pages.
inline constexpr std::string_view app_scheme = "kestrival";
inline constexpr std::string_view app_origin = "kestrival://app";

// A page whose web process ended is loaded again in a new one at most `most` times within
// `within`; past that its window stays as it is, and the host says so.
struct PageReloads {
  int most = 3;
  std::chrono::seconds within{60};
};

struct GtkHostOptions {
  // The web views' persistent data (local storage, caches) goes below this folder.
  std::filesystem::path data_dir;
  // How long a show or hide of a window hidden at start (the HUD) waits for its page to report
  // a frame of the state it waits for.
  std::chrono::milliseconds drawn_state_limit{2000};
  // The configured theme, known before the windows exist; none: the system's. The main window,
  // its web view and both pages are in it from their first frame.
  std::optional<Appearance> theme = std::nullopt;
  // Called for each exit signal just before the exit request it makes, on a thread of the host's
  // own that takes the signals off the main loop: a display that stopped answering may hold that
  // loop, never the exit's bound.
  std::function<void()> after_exit_signal = {};
  PageReloads page_reloads = {};
};

// The desktop host as the program sees it across the module's boundary: a Host with its loop.
class DesktopHost : public Host {
 public:
  // Runs the toolkit's main loop until exit(); returns the exit code.
  virtual int run() = 0;
};

class GtkHost final : public DesktopHost {
 public:
  // Initialises GTK on the X11 backend and creates the windows of the window table, `main`
  // shown and `hud` hidden, each loading its page. Fails with a text when no display can be
  // opened. The sources must outlive the host.
  [[nodiscard]] static Result<std::unique_ptr<GtkHost>, std::string> start(
      const AssetSource& assets, CommandDispatcher& dispatcher, GtkHostOptions options);
  ~GtkHost() override;

  // Runs GTK's main loop until exit(); returns the exit code.
  int run() override;

  Windows& windows() override;
  Tray& tray() override;
  Dialogs& dialogs() override;
  Opener& opener() override;
  Emitter& emitter() override;
  platform::AppIcon& app_icon() override;
  sync::MainThread& main_thread() override;
  void exit(int code) override;
  std::optional<std::chrono::steady_clock::time_point> exit_requested_at() const override;

  struct Impl;

 private:
  explicit GtkHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrival::shell
