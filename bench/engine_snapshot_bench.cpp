// The cost of the engine's snapshot and of the flood its packet path allows.
//
// BM_SnapshotBuildAndSerialise: one AppSnapshot built from an engine with a full 500-entry log and
// written as the compact JSON the shell forwards. BM_StrayFrameFlood: after a salvaged recording
// every further FRAME of that session is refused, and each refusal publishes a HUD copy and a
// snapshot; one iteration is one such packet handled, with its HUD and snapshot events built and
// serialised as the shell's forwarder writes them. `core_share_at_100pps` is the share of one core
// that 100 of them a second take (goal < 0.05), from the CPU time of the thread that handles them,
// so that the time a loaded machine runs other work in between is not counted as theirs; the
// label states the same figure.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <optional>
#include <variant>
#include <vector>

#include "engine_lifetime.hpp"
#include "engine_setup.hpp"
#include "goal.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/macros.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace {

using namespace kestrival;
using namespace kestrival::core::engine;

// The log keeps its newest 500 lines; a FRAME may follow a loss of at most 15 frames.
constexpr std::uint32_t kLogLines = 500;
constexpr std::uint32_t kLongestLoss = 15;

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// An engine assembled on fakes, no task started, the built-in macros in its configuration and
// its log full: a recording whose every frame follows a loss of 1 to 15 frames, each concealed
// and logged, as a poor radio link leaves it, then ended.
struct Engine {
  testkit::TempHome home;
  testkit::MainThreadRunner main_loop;
  platform::FakeInputSources sources_port;
  platform::RecordingKeyboard keyboard{sync::system_clock()};
  platform::InMemoryClipboard clipboard;
  std::vector<testkit::Lc3ToneFrame> frames =
      testkit::encode_lc3_frames(testkit::sweep_signal(200, 3500, 30, 6000));
  std::optional<KestrivalEngine> engine;
  // Kept, so that the stream commands the recordings queue have somewhere to go.
  std::optional<EngineReceivers> receivers;

  Engine() {
    EngineSetup setup = bench::engine_setup(home.home(), sources_port, main_loop);
    setup.ports.keyboard = &keyboard;
    setup.ports.clipboard = &clipboard;
    setup.config.recordings_dir = home.home() / "recordings";
    setup.config.voice_macros = core::macros::default_voice_macros();
    auto assembled = KestrivalEngine::assemble(std::move(setup));
    engine.emplace(std::move(assembled.engine));
    receivers.emplace(std::move(assembled.receivers));
    feed(testkit::audio_start_packet(6));
    std::uint32_t seq = 0;
    feed(frame(6, seq));
    for (std::uint32_t i = 0; i < kLogLines; ++i) {
      seq += i % kLongestLoss + 2;
      feed(frame(6, seq));
    }
    feed(testkit::audio_packet(testkit::kAudioEnd, 6, seq + 1, std::vector<std::uint8_t>{0}));
  }
  ~Engine() { teardown(*engine); }

  std::vector<std::uint8_t> frame(std::uint16_t session, std::uint32_t seq) const {
    return testkit::audio_packet(testkit::kAudioFrame, session, seq, frames[seq % frames.size()]);
  }
  void feed(const std::vector<std::uint8_t>& packet) const { engine->handle_audio_packet(packet); }
  bool log_full() const { return engine->snapshot().logs.size() == kLogLines; }
};

void BM_SnapshotBuildAndSerialise(benchmark::State& state) {
  const Engine e;
  if (!e.log_full()) {
    state.SkipWithError("the log is not full");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto snapshot = e.engine->snapshot();
    const auto text = to_json_text(snapshot);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotBuildAndSerialise)->Unit(benchmark::kMicrosecond);

// The same snapshot through the generic writer, whose string grows as it goes: the baseline
// the sized buffer of to_json_text is measured against.
void BM_SnapshotGrowingText(benchmark::State& state) {
  const Engine e;
  if (!e.log_full()) {
    state.SkipWithError("the log is not full");
    return;
  }
  for (auto _ : state) {
    const auto text = json::to_text(e.engine->snapshot());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_SnapshotGrowingText)->Unit(benchmark::kMicrosecond);

void BM_StrayFrameFlood(benchmark::State& state) {
  const Engine e;
  e.feed(testkit::audio_start_packet(7));
  for (std::uint32_t seq = 0; seq < 25; ++seq)
    e.feed(e.frame(7, seq));
  // Beyond the gap allowance: salvaged, the parser is idle from here on.
  e.feed(e.frame(7, 41));
  const auto stray = e.frame(7, 42);
  auto events = e.engine->subscribe();
  const double began = thread_cpu_seconds();
  for (auto _ : state) {
    e.engine->handle_audio_packet(stray);
    std::optional<std::string> hud_text, snapshot_text;
    while (auto event = events.try_recv()) {
      if (const auto* hud = std::get_if<CoreEvent::Hud>(&event->value))
        hud_text = json::to_text(hud->hud);
      else if (const auto* snapshot = std::get_if<CoreEvent::Snapshot>(&event->value))
        snapshot_text = to_json_text(*snapshot->snapshot);
    }
    if (!hud_text || !snapshot_text) {
      state.SkipWithError("a stray frame published nothing");
      return;
    }
    benchmark::DoNotOptimize(hud_text->data());
    benchmark::DoNotOptimize(snapshot_text->data());
  }
  const double share =
      (thread_cpu_seconds() - began) * 100.0 / static_cast<double>(state.iterations());
  state.counters["core_share_at_100pps"] = share;
  bench::report_goal(state, share < 0.05,
                     fmt::format("core share {:.4f} at 100/s (goal < 0.05)", share));
}
BENCHMARK(BM_StrayFrameFlood)->Unit(benchmark::kMicrosecond);

}  // namespace
