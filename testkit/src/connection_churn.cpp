#include "kestrival/testkit/connection_churn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrival::testkit {

ConnectionChurn::ConnectionChurn(std::uint16_t port, int threads) {
  for (int i = 0; i < threads; ++i)
    threads_.emplace_back([this, port] { churn(port); });
}

ConnectionChurn::~ConnectionChurn() {
  stop_ = true;
  for (auto& thread : threads_)
    thread.join();
}

void ConnectionChurn::churn(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  while (!stop_) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // Looks at the stop between waits; a close (or a reset) ends the connection.
      for (;;) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 20) > 0) {
          char byte;
          if (::recv(fd, &byte, 1, 0) <= 0) {
            ++closed_;
            break;
          }
        }
        if (stop_) break;
      }
    }
    ::close(fd);
  }
}

}  // namespace kestrival::testkit
