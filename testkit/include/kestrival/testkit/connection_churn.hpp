// A local process's connections that never finish a request: each of its threads connects to a
// server on 127.0.0.1, sends what its kind sends (nothing, one byte, or a head that never ends: a
// byte more every 20 ms), waits until the server closes the connection, and connects again at
// once, for as long as the churn lives. A full server that makes room by closing such connections
// turns them over as fast as it lets them go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrival::testkit {

class ConnectionChurn {
 public:
  enum class Sends { Nothing, OneByte, EndlessHead };

  ConnectionChurn(std::uint16_t port, int threads, Sends sends = Sends::Nothing);
  ~ConnectionChurn();
  ConnectionChurn(const ConnectionChurn&) = delete;
  ConnectionChurn& operator=(const ConnectionChurn&) = delete;

  // The connections the server has closed so far.
  [[nodiscard]] long closed() const { return closed_; }

  // While a Hold lives no connection of the churn begins. Those begun before it are in the
  // server's queue once it is made, so a connection made under it comes after all of them and
  // none after it: what it sends first comes before the churn's next connection, however late
  // its thread runs.
  class Hold {
   public:
    explicit Hold(ConnectionChurn& churn);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ConnectionChurn& churn_;
  };

 private:
  void churn(std::uint16_t port, Sends sends);
  // Holds the connection, sending what `sends` sends, until the server closes it or the churn
  // stops.
  void hold(int fd, Sends sends);
  // Waits while a hold lives; false once the churn stops.
  bool begin_connecting();
  void connected();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int connecting_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> closed_{0};
  std::vector<std::thread> threads_;
};

}  // namespace kestrival::testkit
