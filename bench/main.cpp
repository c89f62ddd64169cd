// Every benchmark runs on virtual time: the loop never sleeps and a run's
// results do not depend on the machine's clock, only on its speed. The one
// exception, the real-time authM latency, puts the loop in real-time mode
// for its own run and back.
//
// --kel_latency_requests=N sets how many requests that real-time run times
// (default 200, 0 none), so that a quick run of every benchmark stays quick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_flags.h"
#include "vex/activity.h"

namespace {

// Takes the flags of our own out of argv before Google Benchmark sees it.
bool takeOwnFlags(int& argc, char** argv) {
  constexpr const char* latency = "--kel_latency_requests=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], latency, std::strlen(latency)) == 0) {
      char* end = nullptr;
      const long n = std::strtol(argv[i] + std::strlen(latency), &end, 10);
      if (*end != '\0' || n < 0 || n > 1000000) return false;
      BenchFlags::latencyRequests = static_cast<int>(n);
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!takeOwnFlags(argc, argv)) {
    std::fprintf(stderr, "%s: --kel_latency_requests takes a count from 0 to 1000000\n", argv[0]);
    return 1;
  }
  Vex::activityManager()->manualModeIs(true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
