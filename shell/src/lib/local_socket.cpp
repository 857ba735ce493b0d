/*
 * Places, opens and guards Unix stream sockets: data_socket_path gives the path, listen_owner_only
 * turns a path into a listening descriptor, and same_user checks the peer of a connected one.
 */
#include "lib/local_socket.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrival/base/fs.hpp"

namespace kestrival::shell {

std::filesystem::path data_socket_path(std::string_view name) {
  auto dir = fs::data_dir();
  return (dir ? *dir : std::filesystem::path("kestrival-data")) / name;
}

Result<int, std::string> listen_owner_only(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, keeping a byte for the closing NUL: with a 108-byte sun_path,
  // 107 characters fit.
  if (socket.native().size() >= sizeof address.sun_path)
    return fail(fmt::format("socket path too long: {}", socket.native()));
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  // lstat doesn't follow links, so a symlink to a socket isn't removed.
  if (struct stat st{}; ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    ::unlink(socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error("socket"));
  const auto failed = [fd](std::string_view what) {
    // Built before close(), which may overwrite errno.
    std::string text = os_error(what);
    ::close(fd);
    return fail(std::move(text));
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return failed("bind");
  // The data folder is owner-only already; the socket is too.
  ::chmod(socket.c_str(), 0600);
  if (::listen(fd, 4) != 0) {
    auto refused = failed("listen");
    ::unlink(socket.c_str());
    return refused;
  }
  // The caller owns the descriptor and must close it.
  return fd;
}

std::string os_error(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // A failed getsockopt counts as a different user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace kestrival::shell
