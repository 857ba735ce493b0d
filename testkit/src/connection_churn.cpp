/*
 * Keeps several threads opening loopback connections, each held until the peer closes it or the
 * object is destroyed, then replaced by a new one. A Hold pauses new attempts: it sets held_ and
 * waits for connecting_ to reach zero, while connections already made stay open. Both fields
 * change under mutex_, and changed_ wakes the threads waiting on them.
 */
#include "kestrival/testkit/connection_churn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace kestrival::testkit {

ConnectionChurn::ConnectionChurn(std::uint16_t port, int threads, Sends sends) {
  for (int i = 0; i < threads; ++i)
    threads_.emplace_back([this, port, sends] { churn(port, sends); });
}

ConnectionChurn::~ConnectionChurn() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_)
    thread.join();
}

ConnectionChurn::Hold::Hold(ConnectionChurn& churn) : churn_(churn) {
  std::unique_lock lock(churn_.mutex_);
  churn_.held_ = true;
  churn_.changed_.wait(lock, [&] { return churn_.connecting_ == 0; });
}

ConnectionChurn::Hold::~Hold() {
  {
    std::lock_guard lock(churn_.mutex_);
    churn_.held_ = false;
  }
  churn_.changed_.notify_all();
}

bool ConnectionChurn::begin_connecting() {
  std::unique_lock lock(mutex_);
  // The check and the increment below share one lock, so a Hold cannot see a zero count while a
  // thread is about to connect.
  changed_.wait(lock, [&] { return !held_ || stop_; });
  if (stop_) return false;
  ++connecting_;
  return true;
}

void ConnectionChurn::connected() {
  {
    std::lock_guard lock(mutex_);
    --connecting_;
  }
  changed_.notify_all();
}

void ConnectionChurn::hold(int fd, Sends sends) {
  const std::string_view first = sends == Sends::OneByte       ? "G"
                                 : sends == Sends::EndlessHead ? "GET /a.js HTTP/1.1\r\nX-Slow: "
                                                               : "";
  bool open = first.empty() || ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) > 0;
  // Looks at the stop between waits; a close (or a reset) ends the connection.
  while (open && !stop_) {
    pollfd readable{fd, POLLIN, 0};
    // The 20 ms timeout bounds how long a stop goes unnoticed and also paces the single bytes of
    // EndlessHead.
    if (::poll(&readable, 1, 20) > 0) {
      char byte;
      open = ::recv(fd, &byte, 1, 0) > 0;
    } else if (sends == Sends::EndlessHead) {
      open = ::send(fd, "x", 1, MSG_NOSIGNAL) > 0;
    }
  }
  if (!open) ++closed_;
}

void ConnectionChurn::churn(std::uint16_t port, Sends sends) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  while (begin_connecting()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool made =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Needed after a failed attempt too, or a waiting Hold would never see the count fall to zero.
    connected();
    if (made) hold(fd, sends);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace kestrival::testkit
