// The engine's share of a dictation's end: from the END packet to the final text committed at
// the input method's socket, through the packet path, the stream worker, the recognition worker
// (the real script with the speech package's test double, which answers at once), the
// transcript's sidecar written before the text leaves, and the input-method bridge; against the
// work that order requires done bare: one "stream_finish" round trip to the same worker with the
// same buffered audio, plus one atomic write (temporary file, rename) of the same sidecar bytes
// into the same folder. Most of the bare side is that write's sync, so the two sides take turns
// in which goes first and each starts on a flushed disk: the ratio is the engine's own cost, not
// what the disk did between them.
//
// Goal: `ratio_to_bare` at most 1.5.
// Counters: the medians of the engine's side, of the bare finish and of the bare write in
// microseconds, the ratio of the engine's median to the median of the bare finish and write
// together, the median time the END packet itself takes in the packet path and its
// publication, and the median time from the END packet until the engine has nothing in flight
// (the commit answered at once), which each engine side waits for before the bare side runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "disk.hpp"
#include "engine_lifetime.hpp"
#include "engine_setup.hpp"
#include "goal.hpp"
#include "kestrival/asr/worker_protocol.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/eventually.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/speech_double.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/unix_line_client.hpp"

namespace {

using namespace kestrival;
using namespace kestrival::core::engine;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Bench {
  testkit::TempHome home;
  testkit::SpeechDouble speech;
  std::filesystem::path model = home.home() / "model";
  std::filesystem::path recordings = home.home() / "recordings";
  platform::RecordingKeyboard keyboard{sync::system_clock()};
  platform::InMemoryClipboard clipboard;
  testkit::MainThreadRunner main_loop;
  platform::FakeInputSources sources_port;
  std::vector<testkit::Lc3ToneFrame> frames =
      testkit::encode_lc3_frames(testkit::sweep_signal(300, 900, 16));
  std::optional<KestrivalEngine> engine;
  std::shared_ptr<asr::AsrRunner> runner;  // the engine's, ended after it
  std::optional<testkit::UnixLineClient> ime;

  bool start() {
    std::filesystem::create_directories(model);
    std::ofstream(model / "model.int8.onnx") << "onnx";
    std::ofstream(model / "tokens.txt") << "tokens";
    sources_port.set_current(
        sources_port.add_source({{}, "com.apple.keylayout.ABC", true, std::nullopt}));
    sources_port.add_source({{}, std::string(input::ime::ime_input_source_id), true, std::nullopt});
    EngineSetup setup = bench::engine_setup(home.home(), sources_port, main_loop);
    setup.ports.keyboard = &keyboard;
    setup.ports.clipboard = &clipboard;
    setup.config.recordings_dir = recordings;
    std::filesystem::create_directories(recordings);
    setup.config.asr = asr::AsrConfig::default_with_dirs(model, testkit::debian_python3());
    runner = setup.asr;
    auto assembled = KestrivalEngine::assemble(std::move(setup));
    engine.emplace(std::move(assembled.engine));
    if (!spawn_stream_worker(*engine, std::move(assembled.receivers.stream_cmds))) return false;
    ime = testkit::UnixLineClient::connect_when_listening(home.home() / "ime.sock");
    if (!ime || !ime->send_line(R"({"type":"hello","active":true})")) return false;
    return testkit::eventually([&] { return engine->snapshot().ime_status.connected; });
  }

  ~Bench() {
    if (!engine) return;
    teardown(*engine);
    runner->shutdown(sync::Context(sync::system_clock()));
  }

  void feed(const std::vector<std::uint8_t>& packet) { engine->handle_audio_packet(packet); }

  // The transcript sidecar of the session's recording; empty when there is none.
  std::filesystem::path sidecar_of(std::uint16_t session) const {
    const std::string tail = fmt::format("-{:04x}.wav.transcript.json", session);
    for (const auto& entry : std::filesystem::directory_iterator(recordings)) {
      if (entry.path().filename().native().ends_with(tail)) return entry.path();
    }
    return {};
  }

  bool line_starting(const std::string& prefix) {
    while (auto line = ime->read_line(10s)) {
      if (line->rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // One held key of 160 ms, up to its partial text at the input method.
  bool hold(std::uint16_t session) {
    feed(testkit::audio_start_packet(session, 0));
    for (std::uint32_t seq = 0; seq < frames.size(); ++seq) {
      feed(testkit::audio_packet(testkit::kAudioFrame, session, seq, frames[seq]));
    }
    return line_starting(R"({"session":)" + std::to_string(session) + R"(,"text")");
  }
};

// The bare side of one dictation: the same audio buffered in the same worker and finished,
// then the sidecar of `session` written bare beside the engine's under a name of its own.
struct BareSide {
  Bench& b;
  asr::AsrConfig settings = b.engine->current_config().asr;
  std::vector<double> finish_us{}, write_us{}, total_us{};

  // Empty when the side ran, else what failed.
  std::string run(std::uint16_t session) {
    const sync::Context ctx(sync::system_clock());
    const std::uint64_t bare = 60000 + session;
    (void)b.runner->send_worker_req(ctx, settings, asr::stream_start_request(bare));
    const auto pcm = testkit::sweep_signal(300, 900, 16);
    (void)b.runner->send_worker_req(ctx, settings,
                                    asr::stream_push_request(bare, asr::pcm_i16_to_b64(pcm)));
    const auto sidecar = b.sidecar_of(session);
    auto bytes = fs::read_text_file_bounded(sidecar, 1 << 20);
    if (!bytes) return "the sidecar is missing";
    const auto target = sidecar.parent_path() / fmt::format("bare-{}.transcript.json", session);
    if (!bench::settle_disk(b.recordings)) return "the disk could not be flushed";
    const auto finish_start = Clock::now();
    auto finished = b.runner->send_worker_req(ctx, settings, asr::stream_finish_request(bare, ""));
    finish_us.push_back(us_since(finish_start));
    if (!finished) return "the bare finish failed";
    const auto write_start = Clock::now();
    const bool wrote = fs::write_atomic(target, *bytes).has_value();
    write_us.push_back(us_since(write_start));
    if (!wrote) return "the bare write failed";
    total_us.push_back(finish_us.back() + write_us.back());
    return {};
  }
};

// The two sides take turns in which goes first, each after the disk was flushed; the bare side
// that goes first writes the previous dictation's sidecar.
void BM_EndToCommit(benchmark::State& state) {
  Bench b;
  if (!b.start()) {
    state.SkipWithError("the engine or its input method did not start");
    return;
  }
  BareSide bare{b};
  std::vector<double> engine_us, end_packet_us, idle_us;
  std::uint16_t session = 1;
  bool engine_first = true;
  std::string failure;
  for (auto _ : state) {
    state.PauseTiming();
    if (!engine_first) failure = bare.run(session - 1);
    if (failure.empty() && !b.hold(session)) failure = "no partial text";
    if (failure.empty() && !bench::settle_disk(b.recordings))
      failure = "the disk could not be flushed";
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    auto events = b.engine->subscribe();
    state.ResumeTiming();
    const auto start = Clock::now();
    b.feed(testkit::audio_packet(testkit::kAudioEnd, session, 16, std::vector<std::uint8_t>{0}));
    end_packet_us.push_back(us_since(start));
    if (!b.line_starting(R"({"session":)" + std::to_string(session) +
                         R"(,"text":"测试文本","type":"commit")")) {
      failure = "no commit";
      state.SkipWithError(failure.c_str());
      break;
    }
    engine_us.push_back(us_since(start));
    (void)b.ime->send_line(R"({"type":"committed","session":)" + std::to_string(session) +
                           R"(,"ok":true})");
    if (!bench::outcome_recorded(events) ||
        b.engine->snapshot().diagnostics.asr.last_injection_method !=
            std::optional<std::string>("NativeIME"))
      failure = "the commit was not recorded";
    // What the engine still does after the commit (its writes among it) ends on its own side,
    // never in the bare run that follows.
    if (failure.empty() && !wait_idle(*b.engine)) failure = "the engine did not come to rest";
    if (failure.empty()) idle_us.push_back(us_since(start));
    state.PauseTiming();
    if (failure.empty() && engine_first) failure = bare.run(session);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    ++session;
    engine_first = !engine_first;
    state.ResumeTiming();
  }
  if (!failure.empty()) return;
  state.counters["end_to_commit_us"] = median_us(engine_us);
  state.counters["bare_finish_us"] = median_us(bare.finish_us);
  state.counters["bare_write_us"] = median_us(bare.write_us);
  state.counters["end_packet_us"] = median_us(end_packet_us);
  state.counters["end_to_idle_us"] = median_us(idle_us);
  const double ratio = median_us(engine_us) / median_us(bare.total_us);
  state.counters["ratio_to_bare"] = ratio;
  bench::report_goal(state, ratio <= 1.5, fmt::format("ratio {:.2f} (goal <= 1.5)", ratio));
}
BENCHMARK(BM_EndToCommit)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
