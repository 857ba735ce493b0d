// A second start of the desktop client brings the running one's main window forward instead of
// leaving it out of reach (closing the window only hides it, and a desktop may have no tray).
//
// The running client listens on a Unix socket in its data folder, owner-only, and serves only
// peers of its own user. The protocol is one line each way:
//   "show"  ->  "ok" once the main window is shown, raised and focused, or "error: <text>"
// Anything else is answered "error: unknown request" and the connection closed. One connection is
// served at a time; one that sends no whole line within a second is closed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

inline constexpr std::string_view window_socket_name = "window.sock";

// The per-user data folder's socket; "kestrival-data/window.sock" without a home.
[[nodiscard]] std::filesystem::path window_socket_path();

class WindowRequestServer {
 public:
  // Binds `socket` in its owner-only folder (whatever an earlier run left at its place, a link
  // never followed, is replaced) and serves on a thread of its own until destroyed; `bring_forward`
  // runs there for each request and says whether the window came forward, or why not. The error is
  // the failing call's text.
  using BringForward = std::function<Result<void, std::string>()>;
  [[nodiscard]] static Result<std::unique_ptr<WindowRequestServer>, std::string> start(
      const std::filesystem::path& socket, BringForward bring_forward);
  // Stops serving (a request under way finishes first) and removes the socket.
  ~WindowRequestServer();

  struct Impl;

 private:
  explicit WindowRequestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The running client's answer to a request: the main window un-minimised, shown and focused
// (which raises it) on the host's main thread, waited for at most `limit`.
[[nodiscard]] Result<void, std::string> bring_main_window_forward(Host& host,
                                                                  std::chrono::milliseconds limit);

// How long a second start waits for the running client's answer.
inline constexpr std::chrono::milliseconds window_request_limit = std::chrono::seconds(5);

// The second start's side: asks the client listening on `socket` to bring its window forward.
// Succeeds once it answered "ok"; the error when it cannot be reached (an older client, none
// listening), refused, or gave no answer within `limit` (a client that hangs).
[[nodiscard]] Result<void, std::string> ask_to_bring_forward(
    const std::filesystem::path& socket, std::chrono::milliseconds limit = window_request_limit);

}  // namespace kestrival::shell
