/*
 * Writes to a socket, either blocking until everything is sent or stopping at what fits now, and
 * shuts sockets down.
 */
#include "ime/unix_socket.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace kestrival::input::ime::detail {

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
    // A full buffer and a broken connection end the loop alike; after 300 of 1000 bytes the caller
    // gets 300 and still owns the rest.
    if (sent <= 0) break;
    written += static_cast<std::size_t>(sent);
  }
  return written;
}

void shut_down(int fd) {
  (void)::shutdown(fd, SHUT_RDWR);
}

}  // namespace kestrival::input::ime::detail
