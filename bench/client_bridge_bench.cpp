// `get_hud_view` through the page bridge of the real program: `kestrival-client --loopback-host`
// in a temporary home, its engine set up, each call a POST /__kestrival/invoke with the Host,
// Origin and token headers on a connection of its own (as the page's fetch makes them). Beside
// it in the same run, the baseline: the same request (only the port differs) from the same
// client to a server that does nothing else (one thread: accept, read the request, send the
// bridge's own reply bytes at once, close), alternating with the bridge's calls (each going
// first in turn) so that both see the same load. The bench, the bare server and the client all
// run on the one CPU the bench started on, so that both servers meet the client the same way.
//
// Goal: the ratio of the medians (p50 through the bridge / p50 bare) at most 1.5; a run that
// misses it says so. Counters: p50 and p99 of both in microseconds, and the ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "goal.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "samples.hpp"

namespace {

using namespace kestrival;
using Clock = std::chrono::steady_clock;
using kestrival::bench::micros;
using kestrival::bench::percentile;

constexpr double goal_ratio = 1.5;

std::filesystem::path client_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "shell" /
         "kestrival-client";
}

// The reply's body: what follows the head.
std::string body_of(const std::string& reply) {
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
    pinned_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    pinned_ = pinned_ && ::sched_setaffinity(0, sizeof one, &one) == 0;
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

void BM_ClientBridgeGetHudView(benchmark::State& state) {
  const OnOneCpu placement;
  if (!placement.pinned()) {
    state.SkipWithError("could not pin the bench to one CPU");
    return;
  }
  testkit::TempHome home;
  auto child = process::Command(client_program())
                   .arg("--loopback-host")
                   .env_remove("DISPLAY")
                   .stdout_mode(process::Stdio::Pipe)
                   .stderr_mode(process::Stdio::Null)
                   .spawn();
  if (!child) {
    state.SkipWithError("the client did not start");
    return;
  }
  const sync::Context ctx(sync::system_clock());
  process::LineReader lines(child->take_stdout(), 4096);
  auto first = lines.read_line(ctx.child(std::chrono::seconds(30)));
  // "main: http://127.0.0.1:<port>/index.html?token=<token>"
  const std::string line = first && *first ? **first : std::string();
  const auto port_at = line.find("127.0.0.1:");
  const auto token_at = line.find("token=");
  if (port_at == std::string::npos || token_at == std::string::npos) {
    state.SkipWithError("the client printed no page address");
    return;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(port_at + 10)));
  const std::string token = line.substr(token_at + 6);
  const auto request_to = [&token](std::uint16_t to) {
    const std::string body = R"({"cmd":"get_hud_view","args":{}})";
    return fmt::format(
        "POST /__kestrival/invoke HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: "
        "http://127.0.0.1:{0}\r\nX-Kestrival-Token: {1}\r\nContent-Type: application/json"
        "\r\nContent-Length: {2}\r\n\r\n{3}",
        to, token, body.size(), body);
  };
  const std::string invoke = request_to(port);
  // Until the set-up step has registered the bodies, the command answers an error.
  std::string reply;
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < limit) {
    reply = testkit::tcp_exchange(port, invoke);
    if (body_of(reply).find("\"ok\":true") != std::string::npos) break;
  }
  if (body_of(reply).find("\"ok\":true") == std::string::npos) {
    state.SkipWithError("get_hud_view never answered");
    return;
  }
  // The same bytes both ways: the bridge's whole reply, and a request that differs only in the
  // port it names.
  BareServer raw(reply);
  const std::string bare = request_to(raw.port());
  std::vector<double> through_bridge, straight;
  bool bridge_first = true;
  for (auto _ : state) {
    // Which of the two goes first alternates: the second of a pair runs in the first one's wake.
    const auto timed = [](std::uint16_t to, const std::string& request, std::vector<double>& out) {
      const auto start = Clock::now();
      const auto reply = testkit::tcp_exchange(to, request);
      out.push_back(micros(Clock::now() - start));
      return reply.find("\"ok\":true") != std::string::npos;
    };
    const bool answered =
        bridge_first ? timed(port, invoke, through_bridge) && timed(raw.port(), bare, straight)
                     : timed(raw.port(), bare, straight) && timed(port, invoke, through_bridge);
    bridge_first = !bridge_first;
    if (!answered) {
      state.SkipWithError("a reply went missing");
      break;
    }
  }
  const double bridge_p50 = percentile(through_bridge, 0.5);
  const double raw_p50 = percentile(straight, 0.5);
  const double ratio = raw_p50 > 0 ? bridge_p50 / raw_p50 : 0;
  state.counters["bridge_p50_us"] = bridge_p50;
  state.counters["bridge_p99_us"] = percentile(through_bridge, 0.99);
  state.counters["raw_p50_us"] = raw_p50;
  state.counters["raw_p99_us"] = percentile(straight, 0.99);
  state.counters["p50_ratio"] = ratio;
  bench::report_goal(state, ratio <= goal_ratio,
                     fmt::format("p50 ratio {:.2f} (goal <= {:.1f})", ratio, goal_ratio));
  (void)child->kill();
  (void)child->wait(ctx);
}
BENCHMARK(BM_ClientBridgeGetHudView)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
