// Running a bench program's benchmarks so that a failed measurement cannot pass unseen: each run
// that ended in an error is named on standard error, and the program exits non-zero.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace kestrival::bench {

// The default display (as the command line chose it), noting each run that ended in an error.
class FailureNotingReporter final : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override { display_->Finalize(); }

  [[nodiscard]] const std::vector<std::string>& failures() const { return failures_; }

 private:
  benchmark::BenchmarkReporter* display_ = benchmark::CreateDefaultDisplayReporter();  // not ours
  std::vector<std::string> failures_;
};

// Sets the environment every bench program and what it starts run in: that of the desktop tests
// (no session bus: a run leaves no process behind) and the painting settings the client gives
// itself, so that a bare WebKitGTK baseline paints as the client does. Call it first in main().
void prepare_environment();

// Runs the benchmarks the command line chose. The program's exit status: 1 when a measurement
// failed, 0 otherwise (a missed goal is reported by its run, not here).
[[nodiscard]] int run_benchmarks();

}  // namespace kestrival::bench
