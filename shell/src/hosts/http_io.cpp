/*
 * Moves bytes over a connected socket for the loopback host. Sends loop until all is written or
 * the peer fails; receives try the socket first and poll only when it is empty, up to a deadline
 * the caller fixes once. Answers are built as a single head and go out together with their body.
 */
#include "hosts/http_io.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "kestrival/net/status.hpp"
#include "kestrival/shell/asset_source.hpp"

namespace kestrival::shell::http {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error here; SIGPIPE would by default end the process.
    const auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool send_all(int fd, std::string_view head, std::string_view body) {
  while (!head.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    const auto sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // One call may end inside either part. With a head of 100 bytes, a body of 50 and 120 sent,
    // the head is used up and the body loses 20; the loop ends and the plain send_all sends the
    // last 30.
    const auto from_head = std::min(head.size(), static_cast<std::size_t>(sent));
    head.remove_prefix(from_head);
    body.remove_prefix(static_cast<std::size_t>(sent) - from_head);
  }
  return send_all(fd, body);
}

bool readable_by(int fd, std::chrono::steady_clock::time_point until) {
  for (;;) {
    // Rounded up, so that 0.4 ms left polls for 1 ms and does not count as run out. Each retry
    // after a signal works out the time left afresh, so signals cannot stretch the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

ssize_t receive(int fd, char* buffer, std::size_t size, std::chrono::steady_clock::time_point until,
                const std::function<void(bool)>& waiting) {
  for (;;) {
    const auto got = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Told only once the socket was found empty, and every true is followed by a false before the
    // next read or the return.
    if (waiting) waiting(true);
    const bool readable = readable_by(fd, until);
    if (waiting) waiting(false);
    if (!readable) return -1;
  }
}

void respond(int fd, int status, std::string_view mime, std::string_view body, bool page) {
  std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n",
      net::status_text(status), mime, body.size());
  if (page) head += fmt::format("Content-Security-Policy: {}\r\n", content_security_policy);
  head += "\r\n";
  (void)send_all(fd, head, body);
}

}  // namespace kestrival::shell::http
