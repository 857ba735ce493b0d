// A short job beside long ones on the engine's blocking pool.
//
// BM_ShortJobBesideLongJobs: the round trip of a short job (submitted, run, its result received)
// on a pool sized as the engine's whose workers are all held by long jobs, `range(0)` of them
// (more than the pool starts with), against the same round trip on an idle pool of the same size,
// the two alternating in one run. `ratio` is the mean loaded round trip over the idle one (goal
// < 2: long jobs keep no short one waiting).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "goal.hpp"
#include "kestrival/base/sync/blocking_pool.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace {

using namespace kestrival;
using Clock = std::chrono::steady_clock;

// The round trip of one short job.
Clock::duration round_trip(sync::BlockingPool& pool, const sync::Context& ctx) {
  const auto began = Clock::now();
  auto job = pool.spawn_blocking([] { return 1; });
  benchmark::DoNotOptimize(job.wait(ctx));
  return Clock::now() - began;
}

void BM_ShortJobBesideLongJobs(benchmark::State& state) {
  const auto long_jobs = static_cast<std::size_t>(state.range(0));
  auto idle = sync::BlockingPool::start(core::engine::engine_pool_size, "bench-idle").value();
  auto loaded = sync::BlockingPool::start(core::engine::engine_pool_size, "bench-loaded").value();
  std::promise<void> release;
  const std::shared_future<void> gate = release.get_future().share();
  std::vector<sync::Job<void>> held;
  for (std::size_t i = 0; i < long_jobs; ++i)
    held.push_back(loaded->spawn_blocking([gate] { gate.wait(); }));
  const sync::Context ctx(sync::system_clock());
  Clock::duration idle_total{}, loaded_total{};
  for (auto _ : state) {
    idle_total += round_trip(*idle, ctx);
    loaded_total += round_trip(*loaded, ctx);
  }
  release.set_value();
  const auto n = static_cast<double>(state.iterations());
  const double idle_us = std::chrono::duration<double, std::micro>(idle_total).count() / n;
  const double loaded_us = std::chrono::duration<double, std::micro>(loaded_total).count() / n;
  const double ratio = loaded_us / idle_us;
  state.counters["idle_us"] = idle_us;
  state.counters["loaded_us"] = loaded_us;
  state.counters["ratio"] = ratio;
  bench::report_goal(state, ratio < 2.0,
                     fmt::format("ratio {:.2f} with {} long jobs (goal < 2)", ratio, long_jobs));
}
BENCHMARK(BM_ShortJobBesideLongJobs)
    ->Arg(static_cast<std::int64_t>(kestrival::core::engine::engine_pool_size.workers))
    ->Arg(64)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
