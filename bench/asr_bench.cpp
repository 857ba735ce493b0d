// Recognition costs on the client side: the WAV check with its silence gate, a whole-file
// transcription through the worker process (the real script under Debian's python3, with the
// speech package's test double, so the recogniser itself costs nothing), and a cold worker start.
//
// The silence gate and the round trip measure their baseline in the same run and report the
// ratio to it:
//   silence gate      / reading the same file whole
//   wav round trip    / the smallest exchange with the same warm worker (stream_start)
// The worker start is reported alone: no bare program does the start's work without the runner.
// Goal: none set; the figures are read beside their baselines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "kestrival/asr/runner.hpp"
#include "kestrival/asr/wav_check.hpp"
#include "kestrival/base/fs.hpp"
#include "kestrival/testkit/speech_double.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/wav.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace kestrival;
using Clock = std::chrono::steady_clock;

template <class F>
double seconds_per_call(int calls, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i)
    f();
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

// The recognition set-up every worker benchmark shares.
struct Setup {
  testkit::TempHome home;
  testkit::SpeechDouble speech;
  stdfs::path model = home.home() / "model";
  stdfs::path wav = home.home() / "speech.wav";
  asr::AsrConfig settings;
  std::unique_ptr<sync::BlockingPool> pool = std::move(*sync::BlockingPool::start(2, "bench"));
  sync::Context ctx{sync::system_clock()};

  Setup() {
    stdfs::create_directories(model);
    std::ofstream(model / "model.int8.onnx") << "onnx";
    std::ofstream(model / "tokens.txt") << "tokens";
    testkit::write_wav(wav, testkit::square_wave(16000 * 5, 3000));
    settings = asr::AsrConfig::default_with_dirs(model, testkit::debian_python3());
  }
};

void BM_SilenceGate60s(benchmark::State& state) {
  testkit::TempDir dir;
  const stdfs::path wav = dir / "long.wav";
  testkit::write_wav(wav, testkit::square_wave(960000, 16));
  const double baseline =
      seconds_per_call(20, [&] { benchmark::DoNotOptimize(fs::read_file_bounded(wav, 4 << 20)); });
  const auto start = Clock::now();
  for (auto _ : state) {
    auto check = asr::check_wav_and_silence(wav);
    if (!check || !check->silent) state.SkipWithError("the gate did not pass the file as silent");
    benchmark::DoNotOptimize(check);
  }
  const double each = std::chrono::duration<double>(Clock::now() - start).count() /
                      static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1'920'044);
  state.counters["ratio_to_plain_read"] = each / baseline;
}
BENCHMARK(BM_SilenceGate60s)->Unit(benchmark::kMillisecond);

void BM_WavRoundTrip5s(benchmark::State& state) {
  Setup s;
  asr::AsrRunner runner(*s.pool);
  if (!runner.warmup(s.ctx, s.settings)) {
    state.SkipWithError("the worker did not start");
    return;
  }
  const double baseline = seconds_per_call(50, [&] {
    benchmark::DoNotOptimize(
        runner.send_worker_req(s.ctx, s.settings, asr::stream_start_request(1)));
  });
  const auto start = Clock::now();
  for (auto _ : state) {
    auto record = runner.transcribe(s.ctx, s.settings, s.wav);
    if (!record || record->status != "done") state.SkipWithError("transcription failed");
  }
  const double each = std::chrono::duration<double>(Clock::now() - start).count() /
                      static_cast<double>(state.iterations());
  state.counters["ratio_to_bare_exchange"] = each / baseline;
  runner.shutdown(s.ctx);
}
BENCHMARK(BM_WavRoundTrip5s)->Unit(benchmark::kMillisecond);

void BM_WorkerColdStart(benchmark::State& state) {
  Setup s;
  double starting = 0;
  for (auto _ : state) {
    // A runner that was shut down starts no worker again: each start gets a runner of its own.
    state.PauseTiming();
    asr::AsrRunner runner(*s.pool);
    state.ResumeTiming();
    const auto begin = Clock::now();
    const bool started = runner.warmup(s.ctx, s.settings).has_value();
    starting += std::chrono::duration<double>(Clock::now() - begin).count();
    state.PauseTiming();
    runner.shutdown(s.ctx);
    state.ResumeTiming();
    if (!started) {
      state.SkipWithError("the worker did not start");
      return;
    }
  }
  const double each = starting / static_cast<double>(state.iterations());
  state.counters["start_ms"] = each * 1000.0;
}
BENCHMARK(BM_WorkerColdStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
