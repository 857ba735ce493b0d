// The page bridge's round trips beside bare ones, for the bridge benchmarks: the request a page's
// fetch makes for `get_hud_view`, a bare one-thread server that answers it with given bytes,
// the placement of all of it on one CPU, and the paired timing with its counters and goal.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "goal.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "samples.hpp"

namespace kestrival::bench {

// POST /__kestrival/invoke of {"cmd":"get_hud_view","args":{}} to 127.0.0.1:`port`, with the
// Host, Origin and token headers; on its own connection, as the page's fetch makes it.
inline std::string hud_view_request(std::uint16_t port, const std::string& token) {
  const std::string body = R"({"cmd":"get_hud_view","args":{}})";
  return fmt::format(
      "POST /__kestrival/invoke HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: "
      "http://127.0.0.1:{0}\r\nX-Kestrival-Token: {1}\r\nContent-Type: application/json"
      "\r\nContent-Length: {2}\r\n\r\n{3}",
      port, token, body.size(), body);
}

// The reply's body: what follows the head.
inline std::string body_of(const std::string& reply) {
  const auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// The baseline's server: every connection answered with `reply` on the accepting thread, after
// the whole request (head and Content-Length body) has come.
class BareServer {
 public:
  explicit BareServer(std::string reply) : reply_(std::move(reply)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BareServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);  // ends the accept
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request;
      char buffer[4096];
      std::size_t want = std::string::npos;
      while (request.size() < want) {
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        const auto head_end = request.find("\r\n\r\n");
        const auto length_at = request.find("Content-Length: ");
        if (head_end != std::string::npos && length_at != std::string::npos)
          want = head_end + 4 + std::stoul(request.substr(length_at + 16));
      }
      (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }
  std::string reply_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Pins the calling thread, and so every thread and process it starts, to the CPU it is on, and
// lets it go again at the end. Left to the kernel, a server woken by a connection from the same
// process sometimes settles on the client's own CPU, where a round trip takes about half as
// long, and sometimes not; a run's ratio then said where the bare server had landed. On one CPU
// both servers meet the client alike.
class OnOneCpu {
 public:
  OnOneCpu() {
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || ::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OnOneCpu() {
    if (pinned_) (void)::sched_setaffinity(0, sizeof before_, &before_);
  }
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

// One request through the bridge and the same to the bare server per iteration, which of the
// two goes first alternating (the second of a pair runs in the first one's wake). Counters: p50
// and p99 of both in microseconds and the ratio of the medians, against the goal `goal_ratio`.
inline void time_round_trips(benchmark::State& state, std::uint16_t bridge_port,
                             const std::string& invoke, std::uint16_t bare_port,
                             const std::string& bare, double goal_ratio) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> through_bridge, straight;
  bool bridge_first = true;
  const auto timed = [](std::uint16_t to, const std::string& request, std::vector<double>& out) {
    const auto start = Clock::now();
    const auto reply = testkit::tcp_exchange(to, request);
    out.push_back(micros(Clock::now() - start));
    return reply.find("\"ok\":true") != std::string::npos;
  };
  bool answered = true;
  for (auto _ : state) {
    answered = bridge_first
                   ? timed(bridge_port, invoke, through_bridge) && timed(bare_port, bare, straight)
                   : timed(bare_port, bare, straight) && timed(bridge_port, invoke, through_bridge);
    bridge_first = !bridge_first;
    if (!answered) {
      state.SkipWithError("a reply went missing");
      break;
    }
  }
  if (!answered) return;
  const double bridge_p50 = percentile(through_bridge, 0.5);
  const double raw_p50 = percentile(straight, 0.5);
  const double ratio = raw_p50 > 0 ? bridge_p50 / raw_p50 : 0;
  state.counters["bridge_p50_us"] = bridge_p50;
  state.counters["bridge_p99_us"] = percentile(through_bridge, 0.99);
  state.counters["raw_p50_us"] = raw_p50;
  state.counters["raw_p99_us"] = percentile(straight, 0.99);
  state.counters["p50_ratio"] = ratio;
  report_goal(state, ratio <= goal_ratio,
              fmt::format("p50 ratio {:.2f} (goal <= {:.1f})", ratio, goal_ratio));
}

}  // namespace kestrival::bench
