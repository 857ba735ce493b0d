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
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bridge_round_trips.hpp"
#include "kestrival/base/process.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace {

using namespace kestrival;
using Clock = std::chrono::steady_clock;

constexpr double goal_ratio = 1.5;

std::filesystem::path client_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "shell" /
         "kestrival-client";
}

void BM_ClientBridgeGetHudView(benchmark::State& state) {
  const bench::OnOneCpu placement;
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
  const std::string invoke = bench::hud_view_request(port, token);
  // Until the set-up step has registered the bodies, the command answers an error.
  std::string reply;
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < limit) {
    reply = testkit::tcp_exchange(port, invoke);
    if (bench::body_of(reply).find("\"ok\":true") != std::string::npos) break;
  }
  if (bench::body_of(reply).find("\"ok\":true") == std::string::npos) {
    state.SkipWithError("get_hud_view never answered");
    return;
  }
  // The same bytes both ways: the bridge's whole reply, and a request that differs only in the
  // port it names.
  bench::BareServer raw(reply);
  bench::time_round_trips(state, port, invoke, raw.port(),
                          bench::hud_view_request(raw.port(), token), goal_ratio);
  (void)child->kill();
  (void)child->wait(ctx);
}
BENCHMARK(BM_ClientBridgeGetHudView)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
