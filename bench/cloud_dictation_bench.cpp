// The end of a dictation recognised by the cloud provider and typed as key events: from the END
// packet of a ~62 KB recording to the last key event on the recording keyboard, through the
// packet path, the stream worker, the whole-file recognition against a loopback HTTP stub that
// answers at once, the transcript's sidecar written before the first key, and the typing on the
// blocking pool; against the work that order requires done bare: one HTTP round trip of the same
// upload (the same WAV bytes, the same multipart form) to the same stub, plus one atomic write
// (temporary file, rename) of the same sidecar bytes into the same folder. Much of the bare side
// is that write's sync, so the two sides take turns in which goes first and each starts on a
// flushed disk: the ratio is the engine's own cost, not what the disk did between them.
//
// Goal: `ratio_to_bare` at most 1.5.
// Counters: the medians of the engine's side, of the bare upload and of the bare write in
// microseconds, the ratio of the engine's median to the median of the bare upload and write
// together, the p90 of the engine's side, and the median time from the END packet until the
// engine has nothing in flight, which each engine side waits for before the bare side runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk.hpp"
#include "engine_lifetime.hpp"
#include "engine_setup.hpp"
#include "goal.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/lc3_tone.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/threads.hpp"
#include "samples.hpp"

namespace {

using namespace kestrival;
using namespace kestrival::core::engine;
using namespace std::chrono_literals;

// 194 frames of 10 ms: a WAV file of 62 124 bytes.
constexpr std::size_t kFrames = 194;
constexpr std::string_view kText = "测试文本";

struct Bench {
  testkit::ScopedEnv no_proxy;
  testkit::TempHome home;
  testkit::HttpServer stub;
  platform::RecordingKeyboard keyboard{sync::system_clock()};
  platform::InMemoryClipboard clipboard;
  testkit::MainThreadRunner main_loop;
  platform::FakeInputSources sources_port;
  std::vector<testkit::Lc3ToneFrame> frames =
      testkit::encode_lc3_frames(testkit::sweep_signal(300, 900, kFrames));
  std::filesystem::path recordings = home.home() / "recordings";
  std::optional<KestrivalEngine> engine;
  std::shared_ptr<asr::AsrRunner> runner;  // the engine's, ended after it

  Bench() {
    no_proxy.set("no_proxy", "*").set("NO_PROXY", "*");
    testkit::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = fmt::format(R"({{"text": "{}"}})", kText);
    stub.route("POST", "/v1/audio/transcriptions", reply);
  }

  void start() {
    sources_port.set_current(
        sources_port.add_source({{}, "com.apple.keylayout.ABC", true, std::nullopt}));
    EngineSetup setup = bench::engine_setup(home.home(), sources_port, main_loop);
    setup.ports.keyboard = &keyboard;
    setup.ports.clipboard = &clipboard;
    setup.config.recordings_dir = recordings;
    std::filesystem::create_directories(recordings);
    setup.config.asr.provider = asr::AsrProvider::OpenAiCompatible;
    setup.config.asr.cloud_base_url = stub.url("/v1");
    setup.config.asr.cloud_api_key = "sk-bench";
    setup.config.asr.cloud_model = "whisper-1";
    setup.config.injection_mode = input::InjectionMode::AutoPasteRestore;
    runner = setup.asr;
    auto assembled = KestrivalEngine::assemble(std::move(setup));
    engine.emplace(std::move(assembled.engine));
    auto worker = spawn_stream_worker(*engine, std::move(assembled.receivers.stream_cmds));
    if (!worker) throw std::runtime_error(worker.error());
  }

  ~Bench() {
    if (!engine) return;
    teardown(*engine);
    runner->shutdown(sync::Context(sync::system_clock()));
  }

  void feed(const std::vector<std::uint8_t>& packet) { engine->handle_audio_packet(packet); }

  void hold(std::uint16_t session) {
    feed(testkit::audio_start_packet(session, 0));
    for (std::uint32_t seq = 0; seq < frames.size(); ++seq) {
      feed(testkit::audio_packet(testkit::kAudioFrame, session, seq, frames[seq]));
    }
  }

  // The outcome of the dictation ended since `events` subscribed is recorded, and its text was
  // pasted (its keys were typed before the outcome).
  bool delivered(sync::broadcast::Receiver<CoreEvent>& events) {
    return bench::outcome_recorded(events) &&
           engine->snapshot().diagnostics.asr.last_injection_method ==
               std::optional<std::string>("AutoPasteRestore (pasted=true, clip=false)");
  }
};

// The bare side: the same multipart POST as the cloud provider's, on a client of its own.
net::Request upload_of(const std::string& url, std::string wav_bytes, std::string name) {
  net::Form form;
  form.file("file", std::move(wav_bytes), std::move(name), "audio/wav").text("model", "whisper-1");
  auto request = net::Request::post(url);
  request.multipart(std::move(form));
  request.bearer_auth("sk-bench");
  return request;
}

// The bare side of one dictation: the WAV of `session` uploaded once more by a bare client, then
// its sidecar written bare beside the engine's under a name of its own.
struct BareSide {
  Bench& b;
  net::HttpClient& client;
  std::vector<double> upload_us{}, write_us{}, total_us{};

  // Empty when the side ran, else what failed.
  std::string run(std::uint16_t session) {
    std::optional<std::filesystem::path> wav;
    for (const auto& entry : std::filesystem::directory_iterator(b.recordings)) {
      if (entry.path().extension() == ".wav" && entry.path().stem().extension() != ".partial" &&
          entry.path().filename().native().find(fmt::format("-{:04x}.wav", session)) !=
              std::string::npos)
        wav = entry.path();
    }
    auto bytes = fs::read_text_file_bounded(wav.value_or(""), 1 << 20);
    if (!bytes) return "the recording is missing";
    auto sidecar_bytes = fs::read_text_file_bounded(transcript_sidecar_path(*wav), 1 << 20);
    if (!sidecar_bytes) return "the sidecar is missing";
    const auto target = b.recordings / fmt::format("bare-{}.transcript.json", session);
    auto request = upload_of(b.stub.url("/v1/audio/transcriptions"), std::move(*bytes),
                             wav->filename().string());
    if (!bench::settle_disk(b.recordings)) return "the disk could not be flushed";
    const sync::Context ctx(sync::system_clock());
    const auto upload_start = std::chrono::steady_clock::now();
    auto reply = client.send(ctx, request);
    upload_us.push_back(bench::micros(std::chrono::steady_clock::now() - upload_start));
    if (!reply || !reply->head.is_success()) return "the bare upload failed";
    const auto write_start = std::chrono::steady_clock::now();
    const bool wrote = fs::write_atomic(target, *sidecar_bytes).has_value();
    write_us.push_back(bench::micros(std::chrono::steady_clock::now() - write_start));
    if (!wrote) return "the bare write failed";
    total_us.push_back(upload_us.back() + write_us.back());
    return {};
  }
};

// The two sides take turns in which goes first, each after the disk was flushed; the bare side
// that goes first uploads the previous dictation.
void BM_EndToLastKey(benchmark::State& state) {
  Bench b;
  b.start();
  auto client = net::HttpClient::build();
  if (!client) {
    state.SkipWithError("no HTTP client");
    return;
  }
  BareSide bare{b, *client};
  std::vector<double> engine_us, idle_us;
  std::uint16_t session = 1;
  bool engine_first = true;
  std::string failure;
  for (auto _ : state) {
    state.PauseTiming();
    if (!engine_first) failure = bare.run(session - 1);
    if (failure.empty()) {
      b.hold(session);
      if (!bench::settle_disk(b.recordings)) failure = "the disk could not be flushed";
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    auto events = b.engine->subscribe();
    state.ResumeTiming();
    const auto start = sync::system_clock().now();
    b.feed(
        testkit::audio_packet(testkit::kAudioEnd, session, kFrames, std::vector<std::uint8_t>{0}));
    if (!b.delivered(events)) {
      failure = "the text was not typed";
      state.SkipWithError(failure.c_str());
      break;
    }
    const auto posted = b.keyboard.posted();
    engine_us.push_back(bench::micros(posted.back().at - start));
    // What the engine still does after the last key (its writes among it) ends on its own side,
    // never in the bare run that follows.
    if (!wait_idle(*b.engine)) {
      failure = "the engine did not come to rest";
      state.SkipWithError(failure.c_str());
      break;
    }
    idle_us.push_back(bench::micros(sync::system_clock().now() - start));
    state.PauseTiming();
    if (engine_first) failure = bare.run(session);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    ++session;
    engine_first = !engine_first;
    state.ResumeTiming();
  }
  if (!failure.empty()) return;
  const double engine_median = bench::percentile(engine_us, 0.5);
  const double bare_median = bench::percentile(bare.total_us, 0.5);
  const double ratio = engine_median / bare_median;
  state.counters["end_to_last_key_us"] = engine_median;
  state.counters["end_to_last_key_p90_us"] = bench::percentile(engine_us, 0.9);
  state.counters["bare_upload_us"] = bench::percentile(bare.upload_us, 0.5);
  state.counters["bare_write_us"] = bench::percentile(bare.write_us, 0.5);
  state.counters["end_to_idle_us"] = bench::percentile(idle_us, 0.5);
  state.counters["ratio_to_bare"] = ratio;
  bench::report_goal(state, ratio <= 1.5, fmt::format("ratio {:.2f} (goal <= 1.5)", ratio));
}
BENCHMARK(BM_EndToLastKey)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
