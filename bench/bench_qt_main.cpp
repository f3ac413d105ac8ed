// The entry point of the benchmark programs that use the Qt application of bench_application.h:
// the benchmarks, then the application's end, before the program's static objects are destroyed.
#include <benchmark/benchmark.h>

#include "bench_application.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kestrova::bench::EndApplication();
  return 0;
}
