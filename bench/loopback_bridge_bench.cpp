// One command round trip through the loopback host's bridge (POST /__kestrival/invoke with the
// token, the body run on the connection's thread, its written answer in the envelope) beside a
// bare one in the same run: the same request (only the port differs) to a one-thread server
// that answers it with the bridge's own reply bytes. Each request on its own connection, as the
// bridge's fetch makes them without keep-alive; all of it on one CPU (see OnOneCpu).
//
// The command answers what `get_hud_view` answers: a HUD state and the theme word.
//
// Goal: `p50_ratio` (the bridge's median over the bare round trip's) at most 1.5.
// Counters: median and 99th percentile of both, in microseconds, and the ratio of the medians.
#include <benchmark/benchmark.h>

#include <thread>

#include "bridge_round_trips.hpp"
#include "kestrival/testkit/tcp_client.hpp"
#include "loopback_rig.hpp"

namespace {

using namespace kestrival;

constexpr std::string_view hud_view =
    R"([{"visible":true,"mode":"dictation","phase":"recording","seconds":1.5,"level":0.4,)"
    R"("db":-20.0,"waveform":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,0.9,0.8,0.7,0.6,0.5,0.4,)"
    R"(0.3,0.2,0.1,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,0.9,0.8,0.7,0.6,0.5,0.4,0.3,)"
    R"(0.2,0.1,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8],"text":"你好","note":""},"system"])";

void BM_BridgeRoundTrip(benchmark::State& state) {
  const bench::OnOneCpu placement;
  if (!placement.pinned()) {
    state.SkipWithError("could not pin the bench to one CPU");
    return;
  }
  const bench::LoopbackRig rig{std::string(hud_view)};
  shell::LoopbackHost* host = rig.host();
  if (!host) {
    state.SkipWithError("the loopback host did not start");
    return;
  }
  const std::string invoke = bench::hud_view_request(host->port(), host->token());
  const std::string reply = testkit::tcp_exchange(host->port(), invoke);
  {
    bench::BareServer raw(reply);
    bench::time_round_trips(state, host->port(), invoke, raw.port(),
                            bench::hud_view_request(raw.port(), host->token()), 1.5);
  }
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
