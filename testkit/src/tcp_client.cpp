/*
 * Talks TCP to a server on the loopback address through a blocking socket and returns what arrives
 * as a string. A TcpClient owns its descriptor, with -1 for none, so a moved-from client closes
 * nothing. A read ends on the caller's condition, the time limit, the peer's close or an error,
 * and returns the bytes received so far.
 */
#include "kestrival/testkit/tcp_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrival::testkit {

std::optional<TcpClient> TcpClient::connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return TcpClient(fd);
}

TcpClient::TcpClient(TcpClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpClient::~TcpClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
    // SIGPIPE, which would end the process by default. The call may take only part of the bytes,
    // hence the loop.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string TcpClient::read_until(bool (*done)(std::string_view), std::chrono::milliseconds limit) {
  std::string received;
  const auto end = std::chrono::steady_clock::now() + limit;
  // done is given everything received so far, not just the latest chunk, and is asked before the
  // first read.
  while (!done || !done(received)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // again.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[8192];
    const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

// Closes only the sending half: the peer sees the end of input, and its answer can still be read.
void TcpClient::finish_sending() {
  (void)::shutdown(fd_, SHUT_WR);
}

std::string TcpClient::read_all(std::chrono::milliseconds limit) {
  return read_until(nullptr, limit);
}

std::string tcp_exchange(std::uint16_t port, std::string_view request) {
  auto client = TcpClient::connect(port);
  if (!client || !client->send(request)) return {};
  return client->read_all();
}

}  // namespace kestrival::testkit
