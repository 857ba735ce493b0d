// The latency of one partial text from ImeBridge::update_partial to the line the input method
// reads, against the same line written straight into a Unix-domain socket (the kernel's share).
//
// Counters: median and 99th percentile of both, in microseconds, and the ratio of the medians.
// Goal: none set; the figures are read beside their baselines.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/threads.hpp"
#include "kestrival/input/ime/bridge.hpp"
#include "kestrival/input/ime/wire.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/unix_line_client.hpp"
#include "samples.hpp"

namespace {

namespace ime = kestrival::input::ime;
namespace sync = kestrival::sync;
using kestrival::testkit::UnixLineClient;
using Clock = std::chrono::steady_clock;
using kestrival::bench::micros;
using kestrival::bench::percentile;

const std::string kPartial = "今天天气很好，我们下午去公园散步，顺便买一杯咖啡";

// A listener of our own and one connection to it: the baseline's pair of ends.
struct RawPair {
  int server = -1;
  std::optional<UnixLineClient> client;

  explicit RawPair(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
      ::close(listener);
      return;
    }
    client = UnixLineClient::connect(path);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~RawPair() {
    if (server >= 0) ::close(server);
  }
  bool send_line(const std::string& line) {
    const std::string bytes = line + "\n";
    return ::send(server, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
};

void BM_PartialToInputMethod(benchmark::State& state) {
  kestrival::testkit::TempHome home;
  kestrival::testkit::TempDir dir;
  kestrival::testkit::MainThreadRunner loop;
  kestrival::platform::FakeInputSources port;
  // The input method is selected already: the session starts without a selection.
  port.set_current(port.add_source({{}, std::string(ime::ime_input_source_id), true, {}}));
  auto pool = sync::BlockingPool::start(2, "bench-pool").value();
  auto sources = std::make_shared<const ime::ImeInputSources>(port, loop.main().poster());
  sync::Context ctx = sync::Context(sync::system_clock()).child();
  // The bridge's tasks use `sources` and `pool`: they end before those go.
  struct StopFirst {
    sync::Context& ctx;
    std::unique_ptr<sync::BlockingPool>& pool;
    ~StopFirst() {
      ctx.stop();
      pool.reset();
      (void)sync::wait_no_live_threads(std::chrono::seconds(10));
    }
  } stop_first{ctx, pool};
  auto bridge = ime::ImeBridge::start(ctx, {sources, *pool, {dir / "ime.sock", false}, {}});
  auto client = UnixLineClient::connect_when_listening(dir / "ime.sock");
  RawPair raw(dir / "raw.sock");
  if (!client || !raw.client || raw.server < 0 ||
      !client->send_line(R"({"type":"hello","active":true})") ||
      !kestrival::testkit::eventually([&] { return bridge.status().active; }) ||
      !bridge.begin_session(ctx, 1) || client->read_line() != ime::session_start_line(1)) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::string expected = ime::partial_line(1, kPartial);
  std::vector<double> through_bridge;
  std::vector<double> straight;
  for (auto _ : state) {
    const auto start = Clock::now();
    bridge.update_partial(1, kPartial);
    auto line = client->read_line();
    const auto mid = Clock::now();
    const bool raw_ok = raw.send_line(expected);
    auto raw_line = raw.client->read_line();
    const auto end = Clock::now();
    if (line != expected || !raw_ok || raw_line != expected) {
      state.SkipWithError("a line went missing");
      break;
    }
    through_bridge.push_back(micros(mid - start));
    straight.push_back(micros(end - mid));
  }
  const double bridge_p50 = percentile(through_bridge, 0.5);
  const double raw_p50 = percentile(straight, 0.5);
  state.counters["bridge_p50_us"] = bridge_p50;
  state.counters["bridge_p99_us"] = percentile(through_bridge, 0.99);
  state.counters["raw_p50_us"] = raw_p50;
  state.counters["raw_p99_us"] = percentile(straight, 0.99);
  state.counters["p50_ratio"] = raw_p50 > 0 ? bridge_p50 / raw_p50 : 0;
}
BENCHMARK(BM_PartialToInputMethod)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
