// The client's start to the first snapshot event in a page: the real kestrival-client on the
// loopback host in a temporary home, its simulated mouse connecting on its own, timed from the
// spawn until the main page's event stream carries "kestrival:snapshot". Beside it in the same
// run and timed the same way, taking turns with it, the baseline: a minimal program
// (client_start_baseline) that prints the same line and answers the same request with the same
// first event, loading no library beyond the C and C++ runtimes; what the client loads, starts
// and publishes before its first snapshot is the difference.
//
// Goal: the client's median start to its first snapshot at most twice the baseline's (a figure in
// milliseconds alone cannot be judged on a shared machine, where the baseline misses it too).
// Counters: the median of both in milliseconds and the ratio of the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "goal.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace {

using namespace kestrival;
using Clock = std::chrono::steady_clock;

std::filesystem::path bench_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

pid_t spawn(const std::vector<std::string>& args, int* out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(fds[1]);
  *out = fds[0];
  return pid;
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 30'000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

// Spawn of `program` to the first snapshot event of the main page; none when it did not come.
std::optional<double> start_to_first_snapshot(const std::vector<std::string>& program) {
  testkit::TempHome home;
  int out = -1;
  const auto start = Clock::now();
  const pid_t pid = spawn(program, &out);
  const std::string line = read_line(out);  // "main: http://127.0.0.1:<port>/index.html?token=…"
  std::optional<double> ms;
  const auto port_at = line.find("127.0.0.1:");
  const auto token_at = line.find("token=");
  if (port_at != std::string::npos && token_at != std::string::npos) {
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(port_at + 10)));
    const std::string token = line.substr(token_at + 6);
    if (auto events = testkit::TcpClient::connect(port)) {
      events->send(
          fmt::format("GET /__kestrival/events?label=main HTTP/1.1\r\nHost: "
                      "127.0.0.1:{}\r\nX-Kestrival-Token: {}\r\n\r\n",
                      port, token));
      const auto got = events->read_until([](std::string_view received) {
        return received.find("event: kestrival:snapshot") != std::string_view::npos;
      });
      if (got.find("event: kestrival:snapshot") != std::string::npos)
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(out);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_ClientStartToFirstSnapshot(benchmark::State& state) {
  const std::vector<std::string> the_client{
      (bench_dir().parent_path() / "shell" / "kestrival-client").string(), "--loopback-host"};
  const std::vector<std::string> the_baseline{(bench_dir() / "client_start_baseline").string()};
  std::vector<double> client, baseline;
  bool client_first = true;
  for (auto _ : state) {
    const auto first = start_to_first_snapshot(client_first ? the_client : the_baseline);
    const auto second = start_to_first_snapshot(client_first ? the_baseline : the_client);
    if (!first || !second) {
      const bool client_failed = client_first ? !first : !second;
      state.SkipWithError(client_failed ? "no snapshot event of the client reached the page"
                                        : "no snapshot event of the baseline reached the page");
      return;
    }
    client.push_back(client_first ? *first : *second);
    baseline.push_back(client_first ? *second : *first);
    client_first = !client_first;
  }
  state.counters["client_median_ms"] = median(client);
  state.counters["baseline_median_ms"] = median(baseline);
  const double ratio = median(client) / std::max(median(baseline), 1e-9);
  state.counters["ratio"] = ratio;
  bench::report_goal(state, ratio <= 2.0,
                     fmt::format("ratio {:.2f} (goal <= 2): first snapshot after {:.0f} ms, the "
                                 "baseline's after {:.0f} ms",
                                 ratio, median(client), median(baseline)));
}
BENCHMARK(BM_ClientStartToFirstSnapshot)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
