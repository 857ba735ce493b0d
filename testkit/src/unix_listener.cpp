/*
 * Opens a listening Unix stream socket at a path and returns its descriptor for the caller to
 * close, or -1 on failure.
 */
#include "kestrival/testkit/unix_listener.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kestrival::testkit {

int listen_unix(const std::filesystem::path& path) {
  sockaddr_un address{};
  const std::string& name = path.native();
  if (name.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // bind() creates the socket file and fails if the path already exists.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace kestrival::testkit
