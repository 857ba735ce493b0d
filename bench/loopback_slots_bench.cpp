// The page's calls to the loopback host while a local process without the token holds on to
// connections, beside the same calls with no such process in the same run. The attacks:
//   idle      64 sockets that connect, send nothing, and connect again as soon as one is closed
//   heads     56 sockets that send a head that never ends (a byte every 10 ms) and 8 idle ones,
//             each connecting again when closed
//   churn     120 idle sockets, more than the host's 64 slots: each new one takes the place of
//             one that sent nothing, which connects again at once (thousands a second)
// The page's side: 80 calls of get_hud_view, one every 50 ms, each on its own connection with
// the token, as the page's fetch makes them; a call is refused when its answer is not 200 (a 503,
// a reset, or nothing within 5 s).
//
// Goal: no call refused and a 99th percentile of at most 100 ms under each attack.
// Counters: refused calls and p50/p99 in milliseconds, with and without the attack, the ratio of
// the p99s, and the attackers' connections a second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge_round_trips.hpp"
#include "goal.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "loopback_rig.hpp"
#include "samples.hpp"

namespace {

using namespace kestrival;
using Clock = std::chrono::steady_clock;

constexpr int page_calls = 80;
constexpr auto call_every = std::chrono::milliseconds(50);

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// True once the host has closed the connection (or `stop` is set after a wait of `every`);
// sends `trickle` every `every` while it waits.
bool closed_by_host(int fd, std::string_view trickle, std::chrono::milliseconds every,
                    const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(every.count())) > 0) {
      char buffer[512];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    if (!trickle.empty() && ::send(fd, trickle.data(), trickle.size(), MSG_NOSIGNAL) < 0)
      return true;
  }
  return false;
}

// One attacking socket: connects, sends `head` (maybe nothing), then trickles `trickle`,
// and connects again whenever the host closes it.
void hold_a_slot(std::uint16_t port, std::string head, std::string trickle,
                 const std::atomic<bool>& stop, std::atomic<long>& connections) {
  while (!stop) {
    const int fd = connect_to(port);
    if (fd < 0) continue;
    ++connections;
    if (!head.empty()) (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    (void)closed_by_host(fd, trickle, std::chrono::milliseconds(10), stop);
    ::close(fd);
  }
}

struct Attack {
  int idle = 0;
  int endless_heads = 0;
};

struct Calls {
  int refused = 0;
  std::vector<double> ms;
};

Calls page_calls_to(std::uint16_t port, const std::string& token) {
  const std::string invoke = bench::hud_view_request(port, token);
  Calls calls;
  auto next = Clock::now();
  for (int i = 0; i < page_calls; ++i) {
    std::this_thread::sleep_until(next);
    next += call_every;
    const auto start = Clock::now();
    std::string reply;
    if (auto client = testkit::TcpClient::connect(port); client && client->send(invoke))
      reply = client->read_all(std::chrono::seconds(5));
    calls.ms.push_back(bench::micros(Clock::now() - start) / 1000);
    if (!reply.starts_with("HTTP/1.1 200")) ++calls.refused;
  }
  return calls;
}

void BM_PageCallsBesideATokenlessProcess(benchmark::State& state, Attack attack) {
  const bench::LoopbackRig rig("true");
  shell::LoopbackHost* host = rig.host();
  if (!host) {
    state.SkipWithError("the loopback host did not start");
    return;
  }
  Calls alone;
  Calls attacked;
  double attack_rate = 0;
  for (auto _ : state) {
    alone = page_calls_to(host->port(), host->token());
    std::atomic<bool> stop{false};
    std::atomic<long> connections{0};
    std::vector<std::thread> attackers;
    const std::string endless =
        fmt::format("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Endless: ", host->port());
    for (int i = 0; i < attack.endless_heads; ++i)
      attackers.emplace_back(hold_a_slot, host->port(), endless, "a", std::cref(stop),
                             std::ref(connections));
    for (int i = 0; i < attack.idle; ++i)
      attackers.emplace_back(hold_a_slot, host->port(), "", "", std::cref(stop),
                             std::ref(connections));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every slot taken
    const long connected_before = connections;
    const auto calls_began = Clock::now();
    attacked = page_calls_to(host->port(), host->token());
    attack_rate = static_cast<double>(connections - connected_before) /
                  std::chrono::duration<double>(Clock::now() - calls_began).count();
    stop = true;
    for (auto& attacker : attackers)
      attacker.join();
  }
  const double p99_alone = bench::percentile(alone.ms, 0.99);
  const double p99 = bench::percentile(attacked.ms, 0.99);
  state.counters["refused"] = attacked.refused;
  state.counters["refused_alone"] = alone.refused;
  state.counters["p50_ms"] = bench::percentile(attacked.ms, 0.5);
  state.counters["p99_ms"] = p99;
  state.counters["p50_alone_ms"] = bench::percentile(alone.ms, 0.5);
  state.counters["p99_alone_ms"] = p99_alone;
  state.counters["p99_ratio"] = p99_alone > 0 ? p99 / p99_alone : 0;
  state.counters["attack_connections_per_s"] = attack_rate;
  bench::report_goal(state, attacked.refused == 0 && p99 <= 100,
                     fmt::format("{} of {} refused, p99 {:.1f} ms (goal 0, <= 100 ms)",
                                 attacked.refused, page_calls, p99));
}
BENCHMARK_CAPTURE(BM_PageCallsBesideATokenlessProcess, idle, Attack{.idle = 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageCallsBesideATokenlessProcess, heads,
                  Attack{.idle = 8, .endless_heads = 56})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageCallsBesideATokenlessProcess, churn, Attack{.idle = 120})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
