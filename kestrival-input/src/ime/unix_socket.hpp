// The POSIX side of the bridge's socket: the owner-only listening socket, accepting, the peer's
// user id and whole-line writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrival/base/result.hpp"
#include "kestrival/input/ime/socket_path.hpp"

namespace kestrival::input::ime::detail {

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

// Makes the socket's folder ready: an application folder becomes owner-only (its failure is
// returned); a folder named by the user is created owner-only when missing, and refused when it
// belongs to another user or others may write to it, or when a folder above it belongs to a user
// other than root and this one or others may write to it without its sticky bit.
// Then removes what is left at the path only when it is a socket (never a file, link or folder).
[[nodiscard]] Result<void, std::string> prepare_socket_path(const SocketLocation& location);

// A non-blocking listening socket bound at `path`, whose file has mode 0600 from its creation
// on. The error text is the system's ("Address already in use (os error 98)") or
// "path must be shorter than SUN_LEN".
[[nodiscard]] Result<Fd, std::string> listen_at(const std::filesystem::path& path);

// A failed accept: the errno and its text ("Too many open files (os error 24)").
struct AcceptError {
  int error_number;
  std::string text;
};

// The next pending connection (blocking mode, close-on-exec); none when there is none right now.
[[nodiscard]] Result<std::optional<Fd>, AcceptError> accept_from(int listener);

// The user id of the process at the other end; none when the system cannot tell.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

// Writes all of `bytes`, blocking while the peer's buffer is full; false once the connection is
// broken or shut down (never raises SIGPIPE).
[[nodiscard]] bool send_all(int fd, std::string_view bytes);

// Writes what the peer's buffer takes of `bytes` now, without blocking: the count written, 0
// also when the connection is broken (never raises SIGPIPE).
[[nodiscard]] std::size_t send_now(int fd, std::string_view bytes);

// Ends both directions: a blocked send or receive on the socket returns at once.
void shut_down(int fd);

}  // namespace kestrival::input::ime::detail
