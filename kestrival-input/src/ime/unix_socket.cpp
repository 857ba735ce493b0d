#include "ime/unix_socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrival/base/fs.hpp"

namespace kestrival::input::ime::detail {
namespace {

std::string os_text(int code) {
  return fs::display(fs::os_error(code));
}

// A folder another user could change lets that user replace the socket with a listener of its
// own: it must be this user's and writable by nobody else. So must every folder on the way to it,
// where that user could swap the whole branch: each belongs to root or this user, and others may
// write to it only when it is sticky (they cannot move what is not theirs). The way is the path
// as written, walked one component at a time: a link on it belongs to root or this user too (in
// a sticky folder another user's link is theirs to swap), and its target is walked the same way.
Result<void, std::string> check_traversed(const std::filesystem::path& folder,
                                          const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return fail(
        fmt::format("socket folder's ancestor {} belongs to another user", folder.string()));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return fail(
        fmt::format("socket folder's ancestor {} is writable by other users", folder.string()));
  }
  return {};
}

// Pushes the components of `path` so that the first is taken next.
void push_components(std::vector<std::filesystem::path>& pending,
                     const std::filesystem::path& path) {
  const std::filesystem::path relative = path.relative_path();
  std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The folder the path as written leads to, every step before it checked; links followed by
// hand, at most as many as the system follows.
Result<std::filesystem::path, std::string> walk_checked(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return fail(os_text(ec.value()));
  std::vector<std::filesystem::path> pending;
  push_components(pending, absolute);
  std::filesystem::path current = "/";
  struct stat st {};
  if (::lstat("/", &st) != 0) return fail(os_text(errno));
  if (auto ok = check_traversed(current, st); !ok) return fail(std::move(ok.error()));
  for (int links = 0; !pending.empty();) {
    const std::filesystem::path name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      current = current.parent_path();  // `current` holds no link: its parent is checked
      continue;
    }
    const std::filesystem::path next = current / name;
    if (::lstat(next.c_str(), &st) != 0) return fail(os_text(errno));
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return fail(fmt::format("socket path's link {} belongs to another user", next.string()));
      }
      if (++links > 40) return fail(os_text(ELOOP));
      const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (ec) return fail(os_text(ec.value()));
      if (target.is_absolute()) current = "/";
      push_components(pending, target);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fail(os_text(ENOTDIR));
    // The folder the walk ends in is the caller's to check, by the stricter rule.
    if (!pending.empty()) {
      if (auto ok = check_traversed(next, st); !ok) return fail(std::move(ok.error()));
    }
    current = next;
  }
  return current;
}

Result<void, std::string> check_named_folder(const std::filesystem::path& folder) {
  auto real = walk_checked(folder.empty() ? "." : folder);
  if (!real) return fail(std::move(real.error()));
  struct stat st {};
  if (::lstat(real->c_str(), &st) != 0) return fail(os_text(errno));
  if (st.st_uid != ::geteuid()) return fail("socket folder belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail("socket folder is writable by other users");
  }
  return {};
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void, std::string> prepare_socket_path(const SocketLocation& location) {
  const std::filesystem::path folder = location.path.parent_path();
  if (location.app_folder) {
    if (auto made = fs::create_private_dir(folder); !made) return fail(fs::display(made.error()));
  } else {
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
      (void)fs::create_private_dir(folder);
    }
    if (auto checked = check_named_folder(folder); !checked) return checked;
  }
  struct stat st {};
  if (::lstat(location.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    (void)::unlink(location.path.c_str());
  }
  return {};
}

Result<Fd, std::string> listen_at(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  if (name.size() >= sizeof address.sun_path) return fail("path must be shorter than SUN_LEN");
  std::memcpy(address.sun_path, name.data(), name.size());

  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return fail(os_text(errno));
  // The file takes the socket's own mode at bind: owner-only from its first moment, so no other
  // user can connect in the gap before the chmod that follows.
  if (::fchmod(listener.get(), S_IRUSR | S_IWUSR) != 0) return fail(os_text(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return fail(os_text(errno));
  }
  return listener;
}

Result<std::optional<Fd>, AcceptError> accept_from(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return std::optional<Fd>(Fd(fd));
  const int error_number = errno;
  if (error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EINTR)
    return std::optional<Fd>();
  return fail(AcceptError{error_number, os_text(error_number)});
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::size_t send_now(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t sent =
        ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    written += static_cast<std::size_t>(sent);
  }
  return written;
}

void shut_down(int fd) {
  (void)::shutdown(fd, SHUT_RDWR);
}

}  // namespace kestrival::input::ime::detail
