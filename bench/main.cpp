// The main() of the bench programs that need no set-up of their own.
#include "run.hpp"

int main(int argc, char** argv) {
  kestrival::bench::prepare_environment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int status = kestrival::bench::run_benchmarks();
  benchmark::Shutdown();
  return status;
}
