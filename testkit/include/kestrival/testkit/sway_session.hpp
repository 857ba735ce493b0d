// A headless sway session of the test's own, with Xwayland: its own runtime folder, Wayland
// socket and X display, so tests that run in parallel never share one. Programs the test starts
// in it (foot, xterm) take the keyboard focus as on a desktop, and the session says which window
// has it.
//
// sway refuses to run as root: a test running as root runs it as the unprivileged user `nobody`,
// owner of the runtime folder, and lets this process's user reach the X display (Xwayland admits
// only its own user otherwise). This process reaches the Wayland socket as root does anyway.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrival/base/process.hpp"
#include "kestrival/testkit/wait_limit.hpp"

namespace kestrival::testkit {

class SwaySession {
 public:
  // Starts sway on the headless backend (no input devices) with Xwayland forced on, and waits
  // (at most `limit` in real time) until both displays answer; none when it cannot, with the
  // reason in `why`. sway is killed if the thread that started it ends first.
  [[nodiscard]] static std::unique_ptr<SwaySession> start(std::string& why,
                                                          std::chrono::seconds limit = kWaitLimit);
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;
  // Ends sway (and with it Xwayland and the clients it started) and reaps it.
  ~SwaySession();

  // WAYLAND_DISPLAY ("wayland-1"), XDG_RUNTIME_DIR and Xwayland's DISPLAY (":N").
  [[nodiscard]] const std::string& wayland_display() const { return wayland_display_; }
  [[nodiscard]] std::string runtime_dir() const { return runtime().string(); }
  [[nodiscard]] const std::string& x_display() const { return x_display_; }
  // The three variables above, for a client of the session.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> client_env() const;

  // Starts `argv` as a client of the session (this process's user, the session's variables,
  // output streams to /dev/null); killed when the Child goes.
  [[nodiscard]] Result<process::Child, process::ProcessError> start_client(
      std::vector<std::string> argv) const;

  // A terminal of the session (`terminal`: "foot", native Wayland, or "xterm", on Xwayland)
  // titled `title`, whose tty, raw and without echo, writes what it reads to `file`: what the
  // keyboard types arrives there byte for byte. Returns once it reads and has the focus.
  [[nodiscard]] Result<process::Child, std::string> start_terminal(
      const std::string& terminal, const std::string& title,
      const std::filesystem::path& file) const;

  // What `swaymsg -t <type>` answers (JSON), empty when it fails.
  [[nodiscard]] std::string message(const std::string& type) const;
  // The name (title) of the window that has the keyboard focus in sway's tree; none when no
  // window has it.
  [[nodiscard]] std::optional<std::string> focused_window() const;
  // Asks sway to give the focus to the window titled `title` (letters, digits and "-" only);
  // false when sway refuses.
  bool focus(const std::string& title) const;
  // Waits (at most `limit`) until the window titled `title` has the focus; false when it never
  // does.
  bool wait_for_focus(const std::string& title, std::chrono::milliseconds limit = kWaitLimit) const;

 private:
  explicit SwaySession(std::filesystem::path root) : root_(std::move(root)) {}
  [[nodiscard]] Result<void, std::string> run_sway(std::chrono::seconds limit);
  [[nodiscard]] Result<void, std::string> open_x_display(std::chrono::seconds limit);
  [[nodiscard]] std::filesystem::path runtime() const { return root_ / "run"; }
  [[nodiscard]] std::string ipc_socket() const;

  std::filesystem::path root_;  // the session's folder: run/, home/, config
  std::optional<process::Child> sway_;
  std::string wayland_display_;
  std::string x_display_;
};

}  // namespace kestrival::testkit
