// The cost of the engine's snapshot and of the flood its packet path allows.
//
// BM_SnapshotBuildAndSerialise: one AppSnapshot built from a state with a full 500-entry log and
// written as the compact JSON the shell forwards. BM_StrayFrameFlood: after a salvaged recording
// every further FRAME of that session is refused, and each refusal publishes a HUD copy and a
// snapshot; one iteration is one such packet with its HUD and snapshot built and serialised.
// `core_share_at_100pps` is the share of one core that 100 of them a second take (goal < 0.05),
// from the CPU time of the thread that handles them, so that the time a loaded machine runs
// other work in between is not counted as theirs; the label states the same figure.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <cstring>

#include "goal.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/core/engine/state/state.hpp"
#include "kestrival/core/macros.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace {

namespace engine = kestrival::core::engine;

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

engine::EngineInner full_state(const std::filesystem::path& folder) {
  kestrival::core::config::AppConfig config;
  config.recordings_dir = folder;
  config.voice_macros = kestrival::core::macros::default_voice_macros();
  engine::EngineInner inner(engine::EngineEnv{}, config, {}, {});
  for (int i = 0; i < 500; ++i)
    inner.push_log(engine::LogLevel::Info,
                   fmt::format("无线丢包 {} 帧，已通过 LC3 PLC 平滑补偿", i % 16));
  return inner;
}

void BM_SnapshotBuildAndSerialise(benchmark::State& state) {
  kestrival::testkit::TempDir folder;
  const engine::EngineInner inner = full_state(folder.path());
  const kestrival::input::ime::ImeStatus ime;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto snapshot = inner.snapshot(ime);
    const auto text = engine::to_json_text(snapshot);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotBuildAndSerialise)->Unit(benchmark::kMicrosecond);

// The same snapshot through the generic writer, whose string grows as it goes: the baseline
// the sized buffer of engine::to_json_text is measured against.
void BM_SnapshotGrowingText(benchmark::State& state) {
  kestrival::testkit::TempDir folder;
  const engine::EngineInner inner = full_state(folder.path());
  const kestrival::input::ime::ImeStatus ime;
  for (auto _ : state) {
    const auto text = kestrival::json::to_text(inner.snapshot(ime));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_SnapshotGrowingText)->Unit(benchmark::kMicrosecond);

void BM_StrayFrameFlood(benchmark::State& state) {
  kestrival::testkit::TempDir folder;
  engine::EngineInner inner = full_state(folder.path());
  const auto frames =
      kestrival::testkit::encode_lc3_frames(kestrival::testkit::sweep_signal(200, 3500, 30, 6000));
  (void)inner.process_audio_packet(kestrival::testkit::audio_start_packet(7));
  for (std::uint32_t seq = 0; seq < 25; ++seq)
    (void)inner.process_audio_packet(
        kestrival::testkit::audio_packet(kestrival::testkit::kAudioFrame, 7, seq, frames[seq]));
  // Beyond the gap allowance: salvaged, the parser is idle from here on.
  (void)inner.process_audio_packet(
      kestrival::testkit::audio_packet(kestrival::testkit::kAudioFrame, 7, 41, frames[26]));
  auto stray = kestrival::testkit::audio_packet(kestrival::testkit::kAudioFrame, 7, 42, frames[27]);
  const kestrival::input::ime::ImeStatus ime;
  const double began = thread_cpu_seconds();
  for (auto _ : state) {
    auto effects = inner.process_audio_packet(stray);
    if (!effects.hud || !effects.snapshot) {
      state.SkipWithError("a stray frame published nothing");
      return;
    }
    const auto hud_text = kestrival::json::to_text(*effects.hud);
    const auto snapshot_text = engine::to_json_text(inner.snapshot(ime));
    benchmark::DoNotOptimize(hud_text.data());
    benchmark::DoNotOptimize(snapshot_text.data());
  }
  const double share =
      (thread_cpu_seconds() - began) * 100.0 / static_cast<double>(state.iterations());
  state.counters["core_share_at_100pps"] = share;
  kestrival::bench::report_goal(state, share < 0.05,
                                fmt::format("core share {:.4f} at 100/s (goal < 0.05)", share));
}
BENCHMARK(BM_StrayFrameFlood)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
