// A local process's connections that never send a byte: each of its threads connects to a server
// on 127.0.0.1, waits until the server closes the connection, and connects again at once, for as
// long as the churn lives. A full server that makes room by closing such connections turns them
// over as fast as it can accept.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kestrival::testkit {

class ConnectionChurn {
 public:
  ConnectionChurn(std::uint16_t port, int threads);
  ~ConnectionChurn();
  ConnectionChurn(const ConnectionChurn&) = delete;
  ConnectionChurn& operator=(const ConnectionChurn&) = delete;

  // The connections the server has closed so far.
  [[nodiscard]] long closed() const { return closed_; }

 private:
  void churn(std::uint16_t port);

  std::atomic<bool> stop_{false};
  std::atomic<long> closed_{0};
  std::vector<std::thread> threads_;
};

}  // namespace kestrival::testkit
