// Engine start-up to its first complete snapshot, and the resident memory a started, idle engine
// (no web view) adds to the process. No bare program does the start's work without the engine, so
// the start is reported alone; the memory is read beside the process's own before the start.
//
// Counters: the start's median in milliseconds; resident sizes in MiB before the start, once the
// engine idles, and the growth between them.
// Goal: none set for the engine alone; the loopback host's start goal is client_start_bench's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_lifetime.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/core/engine.hpp"
#include "kestrival/input/ime/input_sources.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace {

namespace engine = kestrival::core::engine;
namespace sync = kestrival::sync;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// VmRSS of a process in MiB, 0 when unreadable.
double resident_mib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// What an engine is started over: fakes for the desktop, recognition off, no auto-connect.
struct Bench {
  Bench() {
    kestrival::core::config::AppConfig config;
    config.recordings_dir = home.home() / "recordings";
    config.auto_connect_on_launch = false;
    config.asr.provider = kestrival::asr::AsrProvider::Disabled;
    config.install_id = std::string(32, 'a');
    (void)config.save();
  }

  engine::EngineSetup setup() {
    engine::EngineSetup s;
    s.pool = pool;
    s.asr = std::make_shared<kestrival::asr::AsrRunner>(*pool);
    s.ime_sources = ime_sources;
    s.ime_socket = kestrival::input::ime::SocketLocation{home.home() / "ime.sock", true};
    s.ports.keyboard = &keyboard;
    s.ports.clipboard = &clipboard;
    return s;
  }

  kestrival::testkit::TempHome home;
  kestrival::testkit::MainThreadRunner main_thread;
  kestrival::platform::FakeInputSources input_sources_port;
  std::shared_ptr<sync::BlockingPool> pool{sync::BlockingPool::start(4, "bench-pool").value()};
  std::shared_ptr<const kestrival::input::ime::ImeInputSources> ime_sources =
      std::make_shared<kestrival::input::ime::ImeInputSources>(input_sources_port,
                                                               main_thread.main().poster());
  kestrival::platform::RecordingKeyboard keyboard{sync::system_clock()};
  kestrival::platform::InMemoryClipboard clipboard;
};

void EngineStartToFirstSnapshot(benchmark::State& state) {
  Bench bench;
  std::vector<double> engine_start;
  for (auto _ : state) {
    auto t1 = Clock::now();
    auto started = engine::KestrivalEngine::start(bench.setup()).value();
    auto snapshot = started.snapshot();
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(snapshot);
    engine_start.push_back(millis(t2 - t1));
    state.PauseTiming();
    teardown(started);
    state.ResumeTiming();
  }
  state.counters["engine_first_snapshot_ms"] = median(engine_start);
}
BENCHMARK(EngineStartToFirstSnapshot)->Unit(benchmark::kMillisecond)->Iterations(20);

void IdleEngineResidentMemory(benchmark::State& state) {
  Bench bench;
  double before = 0, measured = 0;
  for (auto _ : state) {
    before = resident_mib("self");
    auto started = engine::KestrivalEngine::start(bench.setup()).value();
    (void)started.snapshot();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // idle
    measured = resident_mib("self");
    state.PauseTiming();
    teardown(started);
    state.ResumeTiming();
  }
  state.counters["rss_before_start_mib"] = before;
  state.counters["idle_engine_rss_mib"] = measured;
  state.counters["engine_growth_mib"] = measured - before;
}
BENCHMARK(IdleEngineResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
