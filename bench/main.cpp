// Every benchmark runs on virtual time: the loop never sleeps and a run's
// results do not depend on the machine's clock, only on its speed.
#include <benchmark/benchmark.h>

#include "vex/activity.h"

int main(int argc, char** argv) {
  Vex::activityManager()->manualModeIs(true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
