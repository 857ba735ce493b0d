// One command round trip through the loopback host's bridge (POST /__kestrival/invoke with the
// token, the body run on the connection's thread, its written answer in the envelope) beside a
// bare HTTP round trip to a raw loopback server in the same run. Each request on its own
// connection, as the bridge's fetch makes them without keep-alive.
//
// The command answers what `get_hud_view` answers: a HUD state and the theme word.
//
// Goal: `p50_ratio` (the bridge's median over the bare round trip's) at most 1.5.
// Counters: median and 99th percentile of both, in microseconds, and the ratio of the medians.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <thread>

#include "goal.hpp"
#include "kestrival/shell/loopback_host.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "samples.hpp"

namespace {

using namespace kestrival;
using Clock = std::chrono::steady_clock;
using kestrival::bench::micros;
using kestrival::bench::percentile;

constexpr std::string_view hud_view =
    R"([{"visible":true,"mode":"dictation","phase":"recording","seconds":1.5,"level":0.4,)"
    R"("db":-20.0,"waveform":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,0.9,0.8,0.7,0.6,0.5,0.4,)"
    R"(0.3,0.2,0.1,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,0.9,0.8,0.7,0.6,0.5,0.4,0.3,)"
    R"(0.2,0.1,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8],"text":"你好","note":""},"system"])";

class HudView final : public shell::CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view command) const override {
    return command == "get_hud_view" ? std::optional(Runs::OnItsOwnThread) : std::nullopt;
  }
  shell::Outcome run(const shell::Call&) override { return *json::parse(hud_view); }
  // As the client's get_hud_view, the answer comes written.
  shell::WrittenOutcome run_written(const shell::Call&) override { return std::string(hud_view); }
};

class NoAssets final : public shell::AssetSource {
 public:
  std::optional<shell::ServedAsset> lookup(std::string_view) const override { return std::nullopt; }
};

void BM_BridgeRoundTrip(benchmark::State& state) {
  NoAssets assets;
  HudView commands;
  std::promise<shell::LoopbackHost*> started;
  std::thread main_thread([&] {
    auto host = shell::LoopbackHost::start(assets, commands);
    started.set_value(host ? host->get() : nullptr);
    if (host) (void)(*host)->run();
  });
  shell::LoopbackHost* host = started.get_future().get();
  testkit::HttpServer raw;
  testkit::Reply reply = testkit::Reply::text(200, std::string(hud_view));
  reply.framing = testkit::Reply::Framing::Close;
  raw.route("POST", "/invoke", reply);
  if (!host) {
    state.SkipWithError("the loopback host did not start");
    main_thread.join();
    return;
  }
  const std::string body = R"({"cmd":"get_hud_view","args":{}})";
  const std::string invoke = fmt::format(
      "POST /__kestrival/invoke HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}"
      "\r\nX-Kestrival-Token: {1}\r\nContent-Type: application/json\r\nContent-Length: {2}"
      "\r\n\r\n{3}",
      host->port(), host->token(), body.size(), body);
  const std::string bare =
      fmt::format("POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: {}\r\n\r\n{}",
                  raw.port(), body.size(), body);
  std::vector<double> through_bridge, straight;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto answered = testkit::tcp_exchange(host->port(), invoke);
    const auto mid = Clock::now();
    const auto bare_answer = testkit::tcp_exchange(raw.port(), bare);
    const auto end = Clock::now();
    if (answered.find("\"ok\":true") == std::string::npos ||
        bare_answer.find("你好") == std::string::npos) {
      state.SkipWithError("a reply went missing");
      break;
    }
    through_bridge.push_back(micros(mid - start));
    straight.push_back(micros(end - mid));
  }
  host->exit(0);
  main_thread.join();
  const double bridge_p50 = percentile(through_bridge, 0.5);
  const double raw_p50 = percentile(straight, 0.5);
  state.counters["bridge_p50_us"] = bridge_p50;
  state.counters["bridge_p99_us"] = percentile(through_bridge, 0.99);
  state.counters["raw_p50_us"] = raw_p50;
  state.counters["raw_p99_us"] = percentile(straight, 0.99);
  const double ratio = raw_p50 > 0 ? bridge_p50 / raw_p50 : 0;
  state.counters["p50_ratio"] = ratio;
  bench::report_goal(state, ratio <= 1.5, fmt::format("p50 ratio {:.2f} (goal <= 1.5)", ratio));
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
