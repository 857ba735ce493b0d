// A raw TCP client of a server on 127.0.0.1, for tests that must send requests exactly as
// written (wrong Host or Origin headers, cut bodies) and read the reply bytes as they came.
//
// Reads are in real time with a limit, so a server that never answers fails the test instead of
// hanging it. Not thread-safe: one thread uses one client.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/testkit/wait_limit.hpp"

namespace kestrival::testkit {

class TcpClient {
 public:
  // none when 127.0.0.1:`port` does not accept.
  static std::optional<TcpClient> connect(std::uint16_t port);
  TcpClient(TcpClient&& other) noexcept;
  TcpClient& operator=(TcpClient&& other) noexcept;
  ~TcpClient();

  bool send(std::string_view bytes);
  // Ends the sending side (the peer sees the close, a FIN) while this side still reads.
  void finish_sending();
  // Reads until `done(received)` holds, the peer closes, or `limit` passes; what was received.
  std::string read_until(bool (*done)(std::string_view received),
                         std::chrono::milliseconds limit = kWaitLimit);
  // Reads until the peer closes (or `limit`).
  std::string read_all(std::chrono::milliseconds limit = kWaitLimit);

 private:
  explicit TcpClient(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Sends `request` on a new connection and reads the whole reply until the server closes.
std::string tcp_exchange(std::uint16_t port, std::string_view request);

}  // namespace kestrival::testkit
