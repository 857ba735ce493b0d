// The WeChat dictation render callback, one buffer per call, as the audio system's render thread
// runs it: the session's data callback takes the Playback lock, reads the clock, pops one sample
// per frame and writes it to every channel. Baseline in the same run: a plain fill of the same
// interleaved buffer from a flat array (the copy the callback cannot avoid).
//
// Goal: no allocation in the render callback (`allocs_per_buffer` 0).
// Counters: allocs_per_buffer (the render thread's operator new calls in the measured call) and
// ratio_to_baseline (time per buffer over the baseline's).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "counting_new.hpp"
#include "goal.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/wechat/session.hpp"
#include "kestrival/platform/audio_out/fake.hpp"
#include "kestrival/platform/keyboard/recording_fake.hpp"

namespace {

using namespace kestrival;
using namespace std::chrono_literals;
namespace audio_out = platform::audio_out;

constexpr std::size_t kFrames = 512;
constexpr std::size_t kChannels = 2;
constexpr std::uint32_t kRate = 48000;

double g_baseline_ns = 0;

// Accumulates the time of the measured call only, so refills outside it do not count.
class CallTimer {
 public:
  template <class Call>
  void measure(Call&& call) {
    const auto begin = std::chrono::steady_clock::now();
    call();
    spent_ += std::chrono::steady_clock::now() - begin;
    ++calls_;
  }
  double ns_per_call() const {
    return calls_ == 0 ? 0 : std::chrono::duration<double, std::nano>(spent_).count() / calls_;
  }

 private:
  std::chrono::steady_clock::duration spent_{0};
  double calls_ = 0;
};

void BM_BaselineFill(benchmark::State& state) {
  std::vector<float> source(kRate * 3, 0.25f);
  std::vector<float> out(kFrames * kChannels);
  std::size_t at = 0;
  CallTimer timer;
  for (auto _ : state) {
    timer.measure([&] {
      for (std::size_t f = 0; f < kFrames; ++f) {
        const float v = source[at];
        at = at + 1 == source.size() ? 0 : at + 1;
        for (std::size_t c = 0; c < kChannels; ++c)
          out[f * kChannels + c] = v;
      }
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    });
  }
  g_baseline_ns = timer.ns_per_call();
  state.counters["measured_ns"] = g_baseline_ns;
}
BENCHMARK(BM_BaselineFill);

template <class T>
audio_out::SampleFormat format_of() {
  if constexpr (std::is_same_v<T, std::int16_t>) return audio_out::SampleFormat::I16;
  if constexpr (std::is_same_v<T, std::int32_t>) return audio_out::SampleFormat::I32;
  return audio_out::SampleFormat::F32;
}

template <class T>
void BM_RenderBuffer(benchmark::State& state) {
  auto host = std::make_shared<audio_out::FakeHost>();
  auto device = std::make_shared<audio_out::FakeDevice>(
      "BlackHole 2ch", audio_out::OutputConfig{kChannels, kRate, format_of<T>(), "x"});
  host->add(device);
  sync::ManualClock clock;
  platform::RecordingKeyboard keyboard(clock);
  sync::Context ctx(clock);
  core::wechat::WechatEnv env{host, &keyboard, {}};
  env.timings.start_gate = 0ms;
  auto session = core::wechat::WechatSession::start(ctx, env);
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  const std::vector<std::int16_t> second(16000, 1234);
  std::vector<T> out(kFrames * kChannels);
  const audio_out::OutputTimestamp timestamp{1s, 1s + 10ms};
  // Refills (outside the timed part) every so many buffers; 2 s of audio lasts 187 of them.
  constexpr std::size_t kBuffersPerRefill = 180;
  std::size_t until_refill = 0;
  std::uint64_t allocations = 0;
  std::uint64_t buffers = 0;
  CallTimer timer;
  for (auto _ : state) {
    if (until_refill == 0) {
      state.PauseTiming();
      for (int i = 0; i < 2; ++i)
        (void)session->push(second);
      until_refill = kBuffersPerRefill;
      state.ResumeTiming();
    }
    --until_refill;
    const std::uint64_t before = kestrival::bench::thread_allocations();
    timer.measure([&] { benchmark::DoNotOptimize(device->render(std::span(out), timestamp)); });
    allocations += kestrival::bench::thread_allocations() - before;
    ++buffers;
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_buffer"] =
      buffers == 0 ? 0 : static_cast<double>(allocations) / static_cast<double>(buffers);
  state.counters["measured_ns"] = timer.ns_per_call();
  if (g_baseline_ns > 0) state.counters["ratio_to_baseline"] = timer.ns_per_call() / g_baseline_ns;
  kestrival::bench::report_goal(
      state, allocations == 0,
      fmt::format("{} allocations in {} buffers (goal 0)", allocations, buffers));
}
BENCHMARK(BM_RenderBuffer<float>);
BENCHMARK(BM_RenderBuffer<std::int16_t>);
BENCHMARK(BM_RenderBuffer<std::int32_t>);

// The other holder of the Playback lock on the dictation's path: one 160-sample chunk resampled
// to 48 kHz (the render thread waits at most this long for the lock).
void BM_PushChunk(benchmark::State& state) {
  auto host = std::make_shared<audio_out::FakeHost>();
  auto device = std::make_shared<audio_out::FakeDevice>(
      "BlackHole 2ch",
      audio_out::OutputConfig{kChannels, kRate, audio_out::SampleFormat::F32, "f32"});
  host->add(device);
  sync::ManualClock clock;
  platform::RecordingKeyboard keyboard(clock);
  sync::Context ctx(clock);
  auto session = core::wechat::WechatSession::start(ctx, {host, &keyboard, {}});
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  const std::vector<std::int16_t> chunk(160, 1234);
  std::vector<float> drain(kRate * kChannels);
  std::size_t pushed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(session->push(chunk));
    if (++pushed == 250) {  // 2.5 s queued: play it out before the 3 s cap
      state.PauseTiming();
      clock.advance(1s);
      for (int i = 0; i < 3; ++i)
        (void)device->render(std::span(drain), {});
      pushed = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PushChunk);

}  // namespace
