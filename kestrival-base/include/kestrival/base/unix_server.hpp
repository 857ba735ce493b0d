// The Unix socket servers of the client (the input-method bridge, the sim-control socket, the
// window requests): one way to make the socket's folder ready, bind, take only this user's
// peers, pause after a failed accept, stop within a limit and remove the socket file at the end.
//
//   auto listener = UnixListener::open(path, SocketFolder::Private);       // the socket exists
//   serve(ctx, *listener, {.accept_failed = warn, .connected = handle});  // until ctx stops
//
// or, on a thread of its own, stopped (within its limit) when destroyed:
//
//   auto server = UnixServer::start("window-requests", path, SocketFolder::Private, handlers);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/task.hpp"

namespace kestrival {

// Owns one descriptor; closed when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class SocketFolder {
  // The application's own: made owner-only (0700) and it must be a real folder of this user.
  // Whatever is left at the socket's place (a socket, a file, a link, never followed) is removed;
  // a folder there stays and the bind fails.
  Private,
  // Named by the user: created owner-only when missing, never changed; refused when it or a
  // folder on the way to it could be changed by another user. Only a socket left at the socket's
  // place is removed.
  Named,
};

// A listening socket (non-blocking, close-on-exec) whose file has mode 0600 from its creation.
// Destroying it closes the socket and removes the file, unless something else took its place.
class UnixListener {
 public:
  // The error is the failing step's text ("Address already in use (os error 98)", "path must be
  // shorter than SUN_LEN", the folder's fault).
  [[nodiscard]] static Result<UnixListener, std::string> open(const std::filesystem::path& path,
                                                              SocketFolder folder);
  UnixListener(UnixListener&&) noexcept = default;
  UnixListener& operator=(UnixListener&&) = delete;
  ~UnixListener();

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Removes the file now (the socket stays open); idempotent.
  void remove_file() const;

 private:
  UnixListener(Fd fd, std::filesystem::path path, dev_t device, ino_t inode)
      : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode) {}
  Fd fd_;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

struct ServeHandlers {
  // An accept that failed for longer than the one connection: its errno and the pause before
  // the next accept.
  std::function<void(int error_number, std::chrono::milliseconds pause)> accept_failed;
  // A peer of another user, closed unserved; its uid when the system tells it.
  std::function<void(std::optional<uid_t> uid)> refused;
  // Each connection of this user, in the order accepted, on the serving thread (blocking mode).
  // ctx is the serving loop's: a handler that spawns tasks for its connections gives it to them,
  // so that the server's stop stops them too.
  std::function<void(Fd connection, const sync::Context& ctx)> connected;
};

// Accepts on `listener` until ctx is stopped (which throws Cancelled) or its deadline passes,
// after a failure that outlasts its connection pausing as AcceptBackoff says.
void serve(const sync::Context& ctx, const UnixListener& listener, const ServeHandlers& handlers);

// The user id of the process at the other end; none when the system cannot tell.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

// `serve` on a task of its own, owning its listener.
class UnixServer {
 public:
  // How long stop() waits for a connection handled on the serving thread to finish.
  static constexpr std::chrono::seconds default_stop_limit{10};

  [[nodiscard]] static Result<std::unique_ptr<UnixServer>, std::string> start(
      std::string name, const std::filesystem::path& path, SocketFolder folder,
      ServeHandlers handlers);
  // Stops the serving task's Context (and with it the tasks spawned with it), waits at most
  // `limit` for the serving task to end, and removes the socket file; false when the task still
  // ran, which is then left to end on its own. Idempotent.
  bool stop(std::chrono::milliseconds limit = default_stop_limit);
  ~UnixServer();

 private:
  struct Shared;
  UnixServer(std::shared_ptr<Shared> shared, sync::Task task);
  std::shared_ptr<Shared> shared_;
  std::optional<sync::Task> task_;
};

}  // namespace kestrival
