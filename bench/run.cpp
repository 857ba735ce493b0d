/*
 * Collects the errors of failed runs while the library's own reporter shows the results, then
 * turns that list into messages and an exit status.
 */
#include "run.hpp"

#include <cstdio>

#include "kestrival/shell/desktop_module.hpp"
#include "kestrival/testkit/no_session_bus.hpp"

namespace kestrival::bench {

void FailureNotingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const auto& run : runs)
    if (run.error_occurred) failures_.push_back(run.benchmark_name() + ": " + run.error_message);
  // The whole batch is passed on, failed runs included, so the display leaves nothing out.
  display_->ReportRuns(runs);
}

void prepare_environment() {
  testkit::run_without_session_bus();
  shell::prepare_desktop_environment();
}

int run_benchmarks() {
  FailureNotingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& failure : reporter.failures())
    std::fprintf(stderr, "MEASUREMENT FAILED: %s\n", failure.c_str());
  return reporter.failures().empty() ? 0 : 1;
}

}  // namespace kestrival::bench
