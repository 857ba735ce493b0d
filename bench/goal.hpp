// A benchmark's goal, checked on each run: the run's label says "goal met" or "GOAL MISSED"
// with the figure, and a miss is also written to standard error, so that it stands out in a
// series of runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace kestrival::bench {

// `what` names the figure against its goal, as "ratio 1.31 > 1.2".
inline void report_goal(benchmark::State& state, bool met, const std::string& what) {
  if (met) {
    state.SetLabel("goal met: " + what);
    return;
  }
  state.SetLabel("GOAL MISSED: " + what);
  std::fprintf(stderr, "GOAL MISSED: %s\n", what.c_str());
}

}  // namespace kestrival::bench
