// Timed samples of the latency benchmarks: durations in microseconds and their percentiles.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrival::bench {

inline double micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The sample at fraction `p` (0 to 1) of the sorted samples; 0 when there are none.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// The smallest, the median and the largest sample; all 0 when there are none.
struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2], samples.back()};
}

// Counters `<name>_min<unit>`, `<name>_median<unit>` and `<name>_max<unit>`, e.g. unit "_ms".
inline void put_spread(benchmark::State& state, const std::string& name, const Spread& s,
                       const std::string& unit) {
  state.counters[name + "_min" + unit] = s.min;
  state.counters[name + "_median" + unit] = s.median;
  state.counters[name + "_max" + unit] = s.max;
}

}  // namespace kestrival::bench
