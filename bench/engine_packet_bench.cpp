// The engine's per-packet path as the program runs it, KestrivalEngine::handle_audio_packet:
// under the state's write lock parse, decode, WAV write, meter, the HUD event every fourth frame
// broadcast to a subscriber, a chunk every sixteenth frame sent to the running stream worker,
// which hands its buffer back (with recognition from the file, as here, the worker drops the
// chunks and is woken for every eighth). Beside it its baseline, measured in alternation in the
// same run: the bare parse and liblc3 decode of the same frames and the bare write(2) of each
// decoded frame to a file in the same folder, as the program writes every frame through to its
// recording as it is decoded, so that a killed client keeps its audio.
//
// The frames come much faster than the mouse's 100 a second; before a frame that completes a
// chunk the bench waits (untimed) until the pool holds a buffer for it, as the 160 ms between two
// chunks let the worker hand back what it was woken for in the program, so that a worker starved
// by a loaded machine does not drain the pool. Fifteen frames after the last chunk, that wait is
// mostly none.
//
// Goal: `ratio` = engine / baseline at most 1.2, and no allocation per frame.
// Counters: `engine_ns` and `baseline_ns` per frame, `write_ns`, the bare write's share of the
// baseline, `ratio`, and `allocs_per_frame`: the allocations of every thread of the program (the
// stream worker's and the subscriber's included) while frames are handled, per frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine_lifetime.hpp"
#include "engine_setup.hpp"
#include "engine_state_seam.hpp"
#include "goal.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"
#include "kestrival/lc3/decoder.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/protocol/audio.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/heap_counter.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"

namespace {

using namespace kestrival;
using namespace kestrival::core::engine;
using protocol::audio::AudioStreamEvent;
using Steady = std::chrono::steady_clock;

constexpr double kRatioGoal = 1.2;
constexpr std::size_t kToneFrames = 200;
// A recording is restarted (untimed, its file removed) after about seven minutes of audio:
// what a start sets off on other threads afterwards (the worker's Start, the hide timer of the
// recording it closed) runs beside the next frames and is counted with them, so starts are kept
// rare, as they are among the frames of a program.
constexpr std::uint32_t kFramesPerRecording = 40000;

struct FramePacket {
  std::uint8_t bytes[48] = {1, 2, 7, 0};
  void set(std::uint32_t seq, const testkit::Lc3ToneFrame& frame) {
    std::memcpy(bytes + 4, &seq, sizeof seq);  // little-endian host
    std::memcpy(bytes + 8, frame.data(), frame.size());
  }
};

// An engine with its stream worker, as start-up assembles it, recognition off.
struct Engine {
  testkit::TempHome home;
  testkit::MainThreadRunner main_loop;
  platform::FakeInputSources sources_port;
  platform::RecordingKeyboard keyboard{sync::system_clock()};
  platform::InMemoryClipboard clipboard;
  std::optional<KestrivalEngine> engine;

  Engine() {
    EngineSetup setup = bench::engine_setup(home.home(), sources_port, main_loop);
    setup.ports.keyboard = &keyboard;
    setup.ports.clipboard = &clipboard;
    setup.config.recordings_dir = home.home() / "recordings";
    setup.config.asr.provider = asr::AsrProvider::Disabled;
    // Text would be pasted: the worker's Start waits for no input method.
    setup.config.injection_mode = input::InjectionMode::ClipboardOnly;
    auto assembled = KestrivalEngine::assemble(std::move(setup));
    engine.emplace(std::move(assembled.engine));
    auto worker = spawn_stream_worker(*engine, std::move(assembled.receivers.stream_cmds));
    if (!worker) throw std::runtime_error(worker.error());
  }
  ~Engine() { teardown(*engine); }
};

void BM_PacketPath(benchmark::State& state) {
  const auto frames =
      testkit::encode_lc3_frames(testkit::sweep_signal(200, 3500, kToneFrames, 6000));
  Engine e;
  const KestrivalEngine& engine = *e.engine;
  const std::shared_ptr<ChunkPool> chunks = engine.chunk_pool();
  auto hud_events = engine.subscribe();
  protocol::audio::AudioStreamParser parser;
  auto decoder = lc3::Lc3Decoder::new_kestrival();
  const auto start = testkit::audio_start_packet(7);
  engine.handle_audio_packet(start);
  if (!decoder || !parser.accept_resilient(start, 15) ||
      engine.snapshot().hud.phase != HudPhase::Recording) {
    state.SkipWithError("set-up failed");
    return;
  }
  FramePacket packet;
  std::uint32_t seq = 0;
  auto settle = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  auto room_for_chunk = [&] {
    if ((seq + 1) % kChunkFrames != 0) return;
    // Bounded, so that a buffer the worker does not hand back shows as allocations, not a hang.
    const auto limit = Steady::now() + std::chrono::seconds(2);
    while (chunks->kept() == 0 && Steady::now() < limit)
      std::this_thread::yield();
  };
  // As many chunks as the pool keeps first, untimed: they put the buffers that the chunks waiting
  // for the worker's next wake-up hold into use.
  for (; seq < ChunkPool::kKept * kChunkFrames; ++seq) {
    packet.set(seq, frames[seq % kToneFrames]);
    engine.handle_audio_packet(packet.bytes);
    auto event = parser.accept_resilient(packet.bytes, 15);
    (void)decoder->decode_frame(std::get<AudioStreamEvent::Frame>(event->value).lc3);
  }
  // The channel's queue grown to what a worker woken late leaves waiting (the chunks it was woken
  // for and those queued since), as a program's grows once and stays: Cancels of a session that
  // never was, which the worker passes over.
  for (std::size_t i = 0; i < 2 * ChunkPool::kKept; ++i)
    (void)parts(engine).stream_cmds.send_quietly(StreamCmd::Cancel{0x10000});
  (void)parts(engine).stream_cmds.send(StreamCmd::Cancel{0x10000});
  settle();
  const auto write_path = e.home.home() / "recordings" / "bare-write.raw";
  const int write_fd = ::open(write_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (write_fd < 0) {
    state.SkipWithError("cannot open the bare write's file");
    return;
  }
  Steady::duration engine_time{}, baseline_time{}, write_time{};
  std::size_t allocations = 0;
  std::size_t allocations_from = testkit::heap::allocations();
  auto run_engine = [&] {
    const auto t0 = Steady::now();
    engine.handle_audio_packet(packet.bytes);
    engine_time += Steady::now() - t0;
  };
  auto run_baseline = [&] {
    const auto t0 = Steady::now();
    auto event = parser.accept_resilient(packet.bytes, 15);
    auto pcm = decoder->decode_frame(std::get<AudioStreamEvent::Frame>(event->value).lc3);
    benchmark::DoNotOptimize(pcm);
    const auto t1 = Steady::now();
    const auto& samples = pcm.value();
    if (::write(write_fd, samples.data(), sizeof samples) < 0)
      state.SkipWithError("bare write failed");
    const auto t2 = Steady::now();
    baseline_time += t2 - t0;
    write_time += t2 - t1;
  };
  for (auto _ : state) {
    packet.set(seq, frames[seq % kToneFrames]);
    room_for_chunk();
    // Alternating which goes first gives neither the other's warm caches.
    if (seq % 2 == 0) {
      run_engine();
      run_baseline();
    } else {
      run_baseline();
      run_engine();
    }
    // The subscriber takes what was broadcast, as the shell's event forwarder does.
    while (hud_events.try_recv()) {
    }
    if (++seq == kFramesPerRecording) {
      state.PauseTiming();
      allocations += testkit::heap::allocations() - allocations_from;
      engine.handle_audio_packet(start);  // closes the old one, opens a new one
      (void)parser.accept_resilient(start, 15);
      while (hud_events.try_recv()) {
      }
      // The recordings go; the open files stay writable.
      std::vector<std::filesystem::path> made;
      for (const auto& entry : std::filesystem::directory_iterator(write_path.parent_path())) {
        if (entry.path() != write_path) made.push_back(entry.path());
      }
      for (const auto& path : made)
        std::filesystem::remove(path);
      if (::ftruncate(write_fd, 0) != 0 || ::lseek(write_fd, 0, SEEK_SET) != 0)
        state.SkipWithError("cannot empty the bare write's file");
      // The worker's handling of the Cancel and Start is no frame's.
      settle();
      seq = 0;
      allocations_from = testkit::heap::allocations();
      state.ResumeTiming();
    }
  }
  allocations += testkit::heap::allocations() - allocations_from;
  ::close(write_fd);
  const double n = static_cast<double>(state.iterations());
  const double engine_ns = std::chrono::duration<double, std::nano>(engine_time).count() / n;
  const double baseline_ns = std::chrono::duration<double, std::nano>(baseline_time).count() / n;
  const double write_ns = std::chrono::duration<double, std::nano>(write_time).count() / n;
  const double ratio = engine_ns / baseline_ns;
  state.counters["engine_ns"] = engine_ns;
  state.counters["baseline_ns"] = baseline_ns;
  state.counters["write_ns"] = write_ns;
  state.counters["ratio"] = ratio;
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / n;
  bench::report_goal(state, ratio <= kRatioGoal && allocations == 0,
                     fmt::format("ratio {:.3f} (goal <= {}), {} allocations in {} frames", ratio,
                                 kRatioGoal, allocations, state.iterations()));
}
BENCHMARK(BM_PacketPath)->Iterations(120000);

}  // namespace
