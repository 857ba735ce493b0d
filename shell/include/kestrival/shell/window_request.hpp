// A second start of the client finds the running one at whatever it is doing: starting, it waits
// for its window and brings it forward (closing the window only hides it, and a desktop may have
// no tray); quitting, it waits for its end and then runs itself.
//
// The running client listens on a Unix socket in its data folder, owner-only, from right after
// its single-instance lock to its end, and serves only peers of its own user. The protocol is one
// line each way:
//   "show"  ->  "ok" once the main window is shown, raised and focused,
//               "quitting" while the client quits (the asker waits for its lock),
//               or "error: <text>"
// A request during the client's start is answered once its window can come. Anything else is
// answered "error: unknown request" and the connection closed. One connection is served at a
// time; one that sends no whole line within a second is closed.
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
  // Says whether the window came forward, or why not. The error is the failing call's text.
  using BringForward = std::function<Result<void, std::string>()>;
  // Binds `socket` in its owner-only folder (whatever an earlier run left at its place, a link
  // never followed, is replaced) and serves on a thread of its own until destroyed, starting:
  // requests wait for `running` or `quitting`.
  [[nodiscard]] static Result<std::unique_ptr<WindowRequestServer>, std::string> start(
      const std::filesystem::path& socket);
  // From now on each request runs `bring_forward` on the server's thread.
  void running(BringForward bring_forward);
  // From now on each request is answered "quitting".
  void quitting();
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

// Why a request did not bring the window forward.
struct AskError {
  enum class Kind {
    Unreachable,  // nothing listens there (none yet, none any more, an older client), or it
                  // hung up unanswered
    Unusable,     // no socket can be there: its path is longer than a socket address holds, or
                  // its folder takes none (a file system without sockets)
    Quitting,     // the client is quitting
    Refused,      // the client answered an error
    NoAnswer,     // none within the limit (a client that hangs)
    Interrupted,  // `interrupt_fd` became readable first
  };
  Kind kind;
  std::string text;
};

// The second start's side: asks the client listening on `socket` to bring its window forward.
// Succeeds once it answered "ok". Never follows a link at `socket`. The wait ends at once when
// `interrupt_fd` (when not -1) becomes readable.
[[nodiscard]] Result<void, AskError> ask_to_bring_forward(
    const std::filesystem::path& socket, std::chrono::milliseconds limit = window_request_limit,
    int interrupt_fd = -1);

}  // namespace kestrival::shell
