// The end of a dictation recognised by the cloud provider and typed as key events: from the END
// packet of a ~62 KB recording to the last key event on the recording keyboard, through the
// packet path, the stream worker, the whole-file recognition against a loopback HTTP stub that
// answers at once, the transcript's sidecar written before the first key, and the typing on the
// blocking pool; against the work that order requires done bare: one HTTP round trip of the same
// upload (the same WAV bytes, the same multipart form) to the same stub, plus one atomic write
// (temporary file, rename) of the same sidecar bytes into the same folder.
//
// Goal: `ratio_to_bare` at most 1.5.
// Counters: the medians of the engine's side, of the bare upload and of the bare write in
// microseconds, the ratio of the engine's median to the median of the bare upload and write
// together, and the p90 of the engine's side.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "goal.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/stream/stream_worker.hpp"
#include "kestrival/net/client.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/input_sources_fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"
#include "kestrival/testkit/audio_packets.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/eventually.hpp"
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
    auto assembled = KestrivalEngine::assemble(std::move(setup));
    engine.emplace(std::move(assembled.engine));
    spawn_stream_worker(*engine, std::move(assembled.receivers.stream_cmds));
  }

  ~Bench() {
    if (!engine) return;
    engine->teardown_for_tests();
    engine->asr->shutdown(sync::Context(sync::system_clock()));
  }

  void feed(const std::vector<std::uint8_t>& packet) { engine->handle_audio_packet(packet); }

  void hold(std::uint16_t session) {
    feed(testkit::audio_start_packet(session, 0));
    for (std::uint32_t seq = 0; seq < frames.size(); ++seq) {
      feed(testkit::audio_packet(testkit::kAudioFrame, session, seq, frames[seq]));
    }
  }

  // The outcome of the latest dictation is recorded (its keys were typed before it).
  bool delivered() {
    return testkit::eventually([&] {
      return engine->inner->read()->asr_diagnostics.last_injection_method ==
             std::optional<std::string>("AutoPasteRestore (pasted=true, clip=false)");
    });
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

void BM_EndToLastKey(benchmark::State& state) {
  Bench b;
  b.start();
  auto client = net::HttpClient::build();
  if (!client) {
    state.SkipWithError("no HTTP client");
    return;
  }
  const sync::Context ctx(sync::system_clock());
  std::vector<double> engine_us, bare_us, bare_upload_us, bare_write_us;
  std::uint16_t session = 1;
  for (auto _ : state) {
    state.PauseTiming();
    b.hold(session);
    state.ResumeTiming();
    const auto start = sync::system_clock().now();
    b.feed(
        testkit::audio_packet(testkit::kAudioEnd, session, kFrames, std::vector<std::uint8_t>{0}));
    if (!b.delivered()) {
      state.SkipWithError("the text was not typed");
      break;
    }
    const auto posted = b.keyboard.posted();
    engine_us.push_back(bench::micros(posted.back().at - start));
    state.PauseTiming();
    // The baseline: the WAV just recognised, uploaded once more by a bare client.
    std::optional<std::filesystem::path> wav;
    for (const auto& entry : std::filesystem::directory_iterator(b.recordings)) {
      if (entry.path().extension() == ".wav" && entry.path().stem().extension() != ".partial" &&
          entry.path().filename().native().find(fmt::format("-{:04x}.wav", session)) !=
              std::string::npos)
        wav = entry.path();
    }
    auto bytes = fs::read_text_file_bounded(wav.value_or(""), 1 << 20);
    if (!bytes) {
      state.SkipWithError("the recording is missing");
      break;
    }
    auto request = upload_of(b.stub.url("/v1/audio/transcriptions"), std::move(*bytes),
                             wav->filename().string());
    const auto bare_start = std::chrono::steady_clock::now();
    auto reply = client->send(ctx, request);
    bare_upload_us.push_back(bench::micros(std::chrono::steady_clock::now() - bare_start));
    if (!reply || !reply->head.is_success()) {
      state.SkipWithError("the bare upload failed");
      break;
    }
    // The same sidecar bytes, written bare beside the engine's.
    const auto sidecar = transcript_sidecar_path(*wav);
    auto sidecar_bytes = fs::read_text_file_bounded(sidecar, 1 << 20);
    if (!sidecar_bytes) {
      state.SkipWithError("the sidecar is missing");
      break;
    }
    const auto bare_target = sidecar.parent_path() / ("bare-" + sidecar.filename().string());
    const auto write_start = std::chrono::steady_clock::now();
    const bool wrote = fs::write_atomic(bare_target, *sidecar_bytes).has_value();
    bare_write_us.push_back(bench::micros(std::chrono::steady_clock::now() - write_start));
    if (!wrote) {
      state.SkipWithError("the bare write failed");
      break;
    }
    bare_us.push_back(bare_upload_us.back() + bare_write_us.back());
    b.engine->inner->write()->asr_diagnostics.last_injection_method.reset();
    ++session;
    state.ResumeTiming();
  }
  const double engine_median = bench::percentile(engine_us, 0.5);
  const double bare_median = bench::percentile(bare_us, 0.5);
  const double ratio = engine_median / bare_median;
  state.counters["end_to_last_key_us"] = engine_median;
  state.counters["end_to_last_key_p90_us"] = bench::percentile(engine_us, 0.9);
  state.counters["bare_upload_us"] = bench::percentile(bare_upload_us, 0.5);
  state.counters["bare_write_us"] = bench::percentile(bare_write_us, 0.5);
  state.counters["ratio_to_bare"] = ratio;
  bench::report_goal(state, ratio <= 1.5, fmt::format("ratio {:.2f} (goal <= 1.5)", ratio));
}
BENCHMARK(BM_EndToLastKey)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
