// An X server of the test's own (Xvfb) on a display number it picks itself, so tests that run in
// parallel never share one; and a window on it that holds the keyboard focus and reads what
// arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/base/process.hpp"
#include "kestrival/testkit/wait_limit.hpp"

namespace kestrival::testkit {

class Xvfb {
 public:
  // Starts Xvfb with one screen of `screen` ("WIDTHxHEIGHTxDEPTH") and `options` of its command
  // line (e.g. "-extension", "XTEST" for a server without it) and waits (at most `limit` in real
  // time) until it answers; none when it cannot be started, with the reason in `why`.
  [[nodiscard]] static std::unique_ptr<Xvfb> start(std::string& why,
                                                   std::chrono::seconds limit = kWaitLimit,
                                                   const std::string& screen = "320x240x24",
                                                   const std::vector<std::string>& options = {});
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // Ends the server and reaps it.
  ~Xvfb();

  // ":N".
  [[nodiscard]] const std::string& display() const { return display_; }
  // The server's process, for a test that stops it (SIGSTOP) as a hung display server.
  [[nodiscard]] pid_t pid() const { return child_.id(); }

 private:
  Xvfb(process::Child child, std::string display);
  process::Child child_;
  std::string display_;
};

// Whether this process can open the display now.
[[nodiscard]] bool display_answers(const std::string& display);

// A top-level window as the X server has it: whether it is mapped (and its parents are) and where
// it lies, in screen coordinates.
struct ServerWindow {
  bool mapped = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ServerWindow&) const = default;
};
// The top-level window of the display titled `title` (the first mapped one where several are),
// read on a connection of its own; none when there is none or the display cannot be opened.
[[nodiscard]] std::optional<ServerWindow> server_window(const std::string& display,
                                                        const std::string& title);
// Whether a window titled `title` shows inside another top-level window, as an XEmbed tray
// (trayer) holds an application's icon, on a display without a window manager (whose frames
// would hold every window so); false when the display cannot be opened.
[[nodiscard]] bool embedded_window_shown(const std::string& display, const std::string& title);
// What the screen shows in the rectangle at `x`, `y` (clipped to the screen), row by row, each
// pixel as 0xRRGGBB; read on a connection of its own, empty when the display cannot be opened or
// the rectangle lies outside the screen.
[[nodiscard]] std::vector<std::uint32_t> screen_pixels(const std::string& display, int x, int y,
                                                       int width, int height);
// Asks the top-level window titled `title` (as server_window finds it) to close, as a window
// manager's close button does (WM_DELETE_WINDOW); false when there is none or the display cannot be
// opened.
bool request_close(const std::string& display, const std::string& title);

// Gives the input focus to the top-level window titled `title` (as server_window finds it) once
// it is mapped, waiting for that at most `limit` in real time; false when it never is or the
// display cannot be opened.
bool focus_window(const std::string& display, const std::string& title,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

// The input focus put where keys reach no application, on a connection of its own that lives
// as long as this: nothing (None), the pointer's window while the pointer is over the root alone
// (PointerRoot), or a mapped window without WM_CLASS, as a window manager's focus holder.
class FocusAway {
 public:
  enum class To { Nothing, Pointer, ManagerWindow };
  // none when the display cannot be opened.
  [[nodiscard]] static std::unique_ptr<FocusAway> take(const std::string& display, To to);
  ~FocusAway();

  struct Impl;

 private:
  explicit FocusAway(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A mapped window with the input focus, on its own connection to the display; an application's
// top-level window (WM_CLASS "kestrival-test", "KestrivalTest").
class FocusedWindow {
 public:
  struct Key {
    bool press = true;
    unsigned long keysym = 0;  // at the key's first level, whatever modifiers were held
    unsigned int state = 0;    // the X modifier state before the event: the masks below
    bool operator==(const Key&) const = default;
  };
  // X's modifier masks (the protocol's values), so that tests need not include X.h.
  static constexpr unsigned int shift_mask = 1U << 0;
  static constexpr unsigned int control_mask = 1U << 2;
  static constexpr unsigned int mod1_mask = 1U << 3;
  static constexpr unsigned int mod4_mask = 1U << 6;

  // none when the display cannot be opened.
  [[nodiscard]] static std::unique_ptr<FocusedWindow> open(const std::string& display);
  ~FocusedWindow();

  // Takes the input focus again (and waits until it has it).
  void focus();

  // Reads events until `done()` holds or `limit` has passed in real time; returns `done()`.
  bool read_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

  // Reads every event the server sent before this call: what was posted (and synced) by other
  // clients until now has arrived when it returns.
  void catch_up();

  // The characters typed so far, as UTF-8 (Return as "\n", Tab as "\t").
  [[nodiscard]] const std::string& text() const { return text_; }
  // Every key press and release so far.
  [[nodiscard]] const std::vector<Key>& keys() const { return keys_; }

  struct Impl;

 private:
  explicit FocusedWindow(std::unique_ptr<Impl> impl);
  void handle_pending();
  std::unique_ptr<Impl> impl_;
  std::string text_;
  std::vector<Key> keys_;
};

}  // namespace kestrival::testkit
