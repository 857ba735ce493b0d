// The engine's per-packet path under the state's write lock (parse, decode, WAV write, meter,
// HUD copy every fourth frame, a chunk every sixteenth) beside its baseline, the bare parse and
// liblc3 decode of the same frames, measured in alternation in the same run.
//
// Counters: `engine_ns` and `baseline_ns` per frame, `ratio` = engine / baseline (goal <= 1.2),
// and `allocs_per_frame` of the engine path (the chunk hand-off every 16 frames allocates the
// next pending buffer and the command list; nothing else should).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "counting_new.hpp"
#include "kestrival/core/engine/state.hpp"
#include "kestrival/lc3/decoder.hpp"
#include "kestrival/protocol/audio.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace {

namespace engine = kestrival::core::engine;
using kestrival::protocol::audio::AudioStreamEvent;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kToneFrames = 200;
// A recording is restarted after a minute of audio, so the file stays small.
constexpr std::uint32_t kFramesPerRecording = 6000;

struct FramePacket {
  std::uint8_t bytes[48] = {1, 2, 7, 0};
  void set(std::uint32_t seq, const kestrival::testkit::Lc3ToneFrame& frame) {
    std::memcpy(bytes + 4, &seq, sizeof seq);  // little-endian host
    std::memcpy(bytes + 8, frame.data(), frame.size());
  }
};

engine::EngineInner make_state(const std::filesystem::path& folder) {
  kestrival::core::config::AppConfig config;
  config.recordings_dir = folder;
  config.asr.provider = kestrival::asr::AsrProvider::Disabled;
  return engine::EngineInner(engine::EngineEnv{}, config, {}, {});
}

void BM_PacketPathUnderWriteLock(benchmark::State& state) {
  const auto frames = kestrival::testkit::encode_lc3_frames(
      kestrival::testkit::sweep_signal(200, 3500, kToneFrames, 6000));
  kestrival::testkit::TempDir folder;
  engine::EngineInner inner = make_state(folder.path());
  kestrival::sync::StateLock lock;
  kestrival::protocol::audio::AudioStreamParser parser;
  auto decoder = kestrival::lc3::Lc3Decoder::new_kestrival();
  const auto start = kestrival::testkit::audio_start_packet(7);
  if (!decoder || !parser.accept_resilient(start, 15) || !inner.process_audio_packet(start).hud) {
    state.SkipWithError("set-up failed");
    return;
  }
  FramePacket packet;
  std::uint32_t seq = 0;
  Steady::duration engine_time{}, baseline_time{};
  std::uint64_t engine_allocations = 0;
  auto run_engine = [&] {
    const auto t0 = Steady::now();
    const std::uint64_t before = kestrival::bench::thread_allocations();
    {
      std::unique_lock held(lock);
      auto effects = inner.process_audio_packet(packet.bytes);
      benchmark::DoNotOptimize(effects);
    }
    engine_time += Steady::now() - t0;
    engine_allocations += kestrival::bench::thread_allocations() - before;
  };
  auto run_baseline = [&] {
    const auto t0 = Steady::now();
    auto event = parser.accept_resilient(packet.bytes, 15);
    auto pcm = decoder->decode_frame(std::get<AudioStreamEvent::Frame>(event->value).lc3);
    benchmark::DoNotOptimize(pcm);
    baseline_time += Steady::now() - t0;
  };
  for (auto _ : state) {
    packet.set(seq, frames[seq % kToneFrames]);
    // Alternating which goes first gives neither the other's warm caches.
    if (seq % 2 == 0) {
      run_engine();
      run_baseline();
    } else {
      run_baseline();
      run_engine();
    }
    if (++seq == kFramesPerRecording) {
      state.PauseTiming();
      (void)inner.process_audio_packet(start);  // closes the old one, opens a new one
      (void)parser.accept_resilient(start, 15);
      std::filesystem::remove_all(folder.path());
      seq = 0;
      state.ResumeTiming();
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double engine_ns = std::chrono::duration<double, std::nano>(engine_time).count() / n;
  const double baseline_ns = std::chrono::duration<double, std::nano>(baseline_time).count() / n;
  state.counters["engine_ns"] = engine_ns;
  state.counters["baseline_ns"] = baseline_ns;
  state.counters["ratio"] = engine_ns / baseline_ns;
  state.counters["allocs_per_frame"] = static_cast<double>(engine_allocations) / n;
}
BENCHMARK(BM_PacketPathUnderWriteLock)->Iterations(120000);

}  // namespace

BENCHMARK_MAIN();
