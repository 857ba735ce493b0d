// The client's start to the first snapshot event in a page: the real kestrival-client on the
// loopback host in a temporary home, its simulated mouse connecting on its own, timed from the
// spawn until the main page's event stream carries "kestrival:snapshot". Beside it in the same
// run and timed the same way, taking turns with it, the baseline: a minimal program
// (client_start_baseline) that prints the same line and answers the same request with the same
// first event, loading no library beyond the C and C++ runtimes; what the client loads, starts
// and publishes before its first snapshot is the difference.
//
// Two starts are measured. The usual start, the one a user nearly always has: both programs run
// in one temporary home in which each has started once untimed before, so the client finds the
// configuration it wrote then and every timed start reads it as a user's start does. The first
// start: each start in a fresh home of its own, where the client writes its default
// configuration before it answers.
//
// No goal: before its first snapshot the client must load its configuration, start the engine
// and make the page's token, work the baseline does not do, so the ratio reads the baseline's
// own start (a few milliseconds on a quiet machine) more than the client's. The figures are kept
// to follow the client's start from run to run.
// Counters: the median of both in milliseconds and the ratio of the medians, for the usual start
// and (prefixed first_start_) for the first start.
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

// Spawn of `program` in the current home to the first snapshot event of the main page; none
// when it did not come.
std::optional<double> start_to_first_snapshot(const std::vector<std::string>& program) {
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

struct Program {
  std::vector<std::string> command;
  const char* failure;  // the error when its snapshot did not come
};

// The starts of the client and of the baseline, in milliseconds.
struct Starts {
  std::vector<double> client, baseline;

  double ratio() const { return median(client) / std::max(median(baseline), 1e-9); }
  void report(benchmark::State& state, const std::string& prefix) const {
    state.counters[prefix + "client_median_ms"] = median(client);
    state.counters[prefix + "baseline_median_ms"] = median(baseline);
    state.counters[prefix + "ratio"] = ratio();
  }
};

// One start of `program`, in a fresh home of its own when `fresh_home`; the error when it failed.
const char* time_start(const Program& program, bool fresh_home, std::vector<double>& into) {
  std::optional<testkit::TempHome> fresh;
  if (fresh_home) fresh.emplace();
  const auto ms = start_to_first_snapshot(program.command);
  if (!ms) return program.failure;
  into.push_back(*ms);
  return nullptr;
}

// A start of each, the two taking turns at going first; the error when one failed.
const char* time_pair(const Program& client, const Program& baseline, bool client_first,
                      bool fresh_home, Starts& starts) {
  const char* failed = nullptr;
  if (client_first) {
    failed = time_start(client, fresh_home, starts.client);
    if (!failed) failed = time_start(baseline, fresh_home, starts.baseline);
  } else {
    failed = time_start(baseline, fresh_home, starts.baseline);
    if (!failed) failed = time_start(client, fresh_home, starts.client);
  }
  return failed;
}

void BM_ClientStartToFirstSnapshot(benchmark::State& state) {
  const Program the_client{
      {(bench_dir().parent_path() / "shell" / "kestrival-client").string(), "--loopback-host"},
      "no snapshot event of the client reached the page"};
  const Program the_baseline{{(bench_dir() / "client_start_baseline").string()},
                             "no snapshot event of the baseline reached the page"};
  // The home of the usual start, in which each program starts once untimed.
  testkit::TempHome home;
  std::vector<double> untimed;
  for (const auto* program : {&the_client, &the_baseline}) {
    if (const char* failed = time_start(*program, false, untimed)) {
      state.SkipWithError(failed);
      return;
    }
  }
  Starts usual, first;
  bool client_first = true;
  for (auto _ : state) {
    const char* failed = time_pair(the_client, the_baseline, client_first, false, usual);
    if (!failed) failed = time_pair(the_client, the_baseline, client_first, true, first);
    if (failed) {
      state.SkipWithError(failed);
      return;
    }
    client_first = !client_first;
  }
  usual.report(state, "");
  first.report(state, "first_start_");
  state.SetLabel(
      fmt::format("first snapshot after {:.0f} ms, the baseline's after {:.0f} ms "
                  "(ratio {:.2f}); first start in a fresh home {:.0f} ms against {:.0f} "
                  "ms (ratio {:.2f})",
                  median(usual.client), median(usual.baseline), usual.ratio(), median(first.client),
                  median(first.baseline), first.ratio()));
}
BENCHMARK(BM_ClientStartToFirstSnapshot)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
