// Settings of a benchmark run that Google Benchmark's own flags do not
// cover, taken from the command line by main.
#pragma once

namespace BenchFlags {

// Requests the real-time authM latency benchmark times; each takes about
// the command's floor on the wall clock (--kel_latency_requests=N).
inline int latencyRequests = 200;

}  // namespace BenchFlags
