// A client's authM request end to end: from the client's requestId write to
// the driver's responseId write, through the request directory watcher and
// the call queue, beside the floor of the command it took on a 100 kHz SMBus
// (its transactions and its pauses, computed as for the command benchmarks).
// The chip's execution time passes during the pauses between its busy status
// reads, so the floor holds it already.
//
// In virtual time the latency is what the bus and the pauses take, and no
// more; in real time (the loop as the agent host runs it, the simulated bus
// reporting each outcome when its bus time has passed on the wall clock, the
// pauses sleeping) it adds the CPU and what the machine takes to wake the
// loop.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_flags.h"
#include "bus_floor.h"
#include "client_dirs.h"
#include "driver_inputs.h"
#include "kel/kel_sm.h"
#include "watch.h"

namespace {

constexpr Vex::U8 kArgument = 7;
constexpr Vex::U8 kRequestBytes = 16;
constexpr const char* kRequestName = "auth";

// Stops the loop when the response gets the id it waits for.
class AnswerWatch : public Kel::Response::NotifieeConst {
 public:
  ~AnswerWatch() override { isRegisteredNotifieeIs(false); }
  void onResponseId() override {
    if (!waiting || notifier()->responseId() != id) return;
    waiting = false;
    virtualAt = Vex::now();
    wallAt = std::chrono::steady_clock::now();
    cpuAtUs = BusFloor::threadCpuUs();
    Vex::activityManager()->stopIs(true);
  }
  bool waiting = false;
  Vex::U32 id = 0;
  double virtualAt = 0;
  std::chrono::steady_clock::time_point wallAt;
  double cpuAtUs = 0;
};

// A driver whose chip takes its execution times and supports authM, ring
// trace open, serving one client's directories.
struct Served {
  BusFloor::RingTrace ring;
  TestSupport::DriverInputs in{Sim::ChipSettings{}, Sim::BusSettings{false, 4096}};
  TestSupport::ClientDirs client{"bench"};
  Vex::Ptr<Kel::KelSm> sm;
  Vex::Ptr<Kel::Response> response;
  Vex::Ptr<AnswerWatch> watch;
  std::vector<Vex::U8> bytes;
  Vex::U32 nextId = 1;

  explicit Served(bool realTime) {
    in.kernel.realSleepIs(realTime);
    in.wireResetLine();
    in.config->resetWaitIs(0.01);
    in.status->authMCapableIs(true);
    sm = in.build();
    client.placeIn(*in.requests, *in.responses);
    response = client.responses->responseIs(kRequestName);
    watch = TestSupport::watch<AnswerWatch>(response);
    for (Vex::U8 i = 0; i < kRequestBytes; ++i) bytes.push_back(static_cast<Vex::U8>(3 * i + 1));
  }
  ~Served() { sm = nullptr; }
  bool ready() const { return ring.opened() && BusFloor::ready(in, *sm); }
  // Runs the loop, as the agent host does or in virtual time, until `done`
  // or `seconds` (of the loop's time) have passed. A real-time run looks at
  // `done` every `slice` seconds, and at once when the answer stops the
  // loop; while a request is timed the slice is the whole wait, so that the
  // loop wakes for nothing but the request.
  template <class Done>
  bool runUntil(Done done, double seconds, double slice = 0.001) {
    Vex::ActivityManager* loop = Vex::activityManager();
    const double end = Vex::now() + seconds;
    while (!done() && Vex::now() < end) {
      if (loop->manualMode())
        loop->advanceTo(std::min(loop->clock()->nextWakeUp(), end));
      else
        loop->run(std::min(slice, end - Vex::now()));
    }
    return done();
  }
  bool start() {
    return runUntil([this] { return ready(); }, 5.0);
  }

  struct Figures {
    double virtualUs = 0;
    double wallUs = 0;
    double floorUs = 0;
    // The times the loop waited for the simulated bus or paused: in real
    // time each ends when the machine wakes the agent up again.
    double waits = 0;
    // The agent's thread's CPU from the requestId write to the answer, the
    // simulation's share included.
    double cpuUs = 0;
    bool right = false;
  };
  // One request, from its requestId write to its answer.
  Figures request() {
    in.chip().clearLog();
    in.kernel.clearRecords();
    watch->id = nextId++;
    watch->waiting = true;
    const double virtualStart = Vex::now();
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = BusFloor::threadCpuUs();
    client.post(kRequestName, bytes, watch->id, kArgument);
    Figures f;
    if (!runUntil([this] { return !watch->waiting; }, 1.0, 1.0)) return f;
    f.virtualUs = (watch->virtualAt - virtualStart) * 1e6;
    f.wallUs = std::chrono::duration<double, std::micro>(watch->wallAt - wallStart).count();
    f.cpuUs = watch->cpuAtUs - cpuStart;
    f.floorUs = BusFloor::floorUs(in.chip(), BusFloor::pausedUs(in.kernel));
    f.waits = static_cast<double>(in.chip().log().size() + in.kernel.pauses().size());
    const std::vector<Vex::U8> want = in.expected(bytes, kArgument);
    f.right = response->responseBytesLen() == want.size() && client.answer(response->name(), want.size()) == want;
    // Back to idle before the next request.
    f.right = runUntil([this] { return ready(); }, 1.0) && f.right;
    return f;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What the requests of a run gave, one entry a request.
struct Samples {
  std::vector<double> latencies;
  std::vector<double> floors;
  std::vector<double> waits;
  std::vector<double> cpu;

  // One request, timed on the wall clock or in virtual time; false, with
  // the benchmark skipped, when it was not answered right.
  bool take(benchmark::State& state, Served& s, bool wall) {
    const Served::Figures f = s.request();
    if (!f.right) {
      state.SkipWithError("a request was not answered right");
      return false;
    }
    latencies.push_back(wall ? f.wallUs : f.virtualUs);
    floors.push_back(f.floorUs);
    waits.push_back(f.waits);
    cpu.push_back(f.cpuUs);
    return true;
  }

  void report(benchmark::State& state, const Sim::SimulatedChip& chip) const {
    state.counters["requests"] = static_cast<double>(latencies.size());
    if (latencies.empty()) return;
    const double latency = median(latencies);
    const double floor = median(floors);
    state.counters["waits"] = median(waits);
    state.counters["cpu_us"] = median(cpu);
    state.counters["above_floor_us_per_wait"] = (latency - floor) / std::max(1.0, median(waits));
    double worst = 0;
    for (std::size_t i = 0; i < latencies.size(); ++i) worst = std::max(worst, latencies[i] / floors[i] - 1);
    state.counters["latency_us"] = latency;
    state.counters["floor_us"] = floor;
    state.counters["exec_us"] = chip.executionTime(Sim::ChipCmd::authM) * 1e6;
    state.counters["above_floor_pct"] = 100.0 * (latency / floor - 1);
    state.counters["worst_above_pct"] = 100.0 * worst;
  }
};

// A served driver's requests, `perIteration` of them each iteration, on
// the wall clock in real time or else in virtual time.
void measure(benchmark::State& state, bool realTime, int perIteration) {
  Served s(realTime);
  if (!s.start()) {
    state.SkipWithError("the driver did not come up");
    return;
  }
  Samples samples;
  for (auto _ : state)
    for (int i = 0; i < perIteration; ++i)
      if (!samples.take(state, s, realTime)) return;
  samples.report(state, s.in.chip());
}

// In virtual time: one request an iteration.
void BM_AuthMLatencyVirtualTime(benchmark::State& state) { measure(state, false, 1); }
BENCHMARK(BM_AuthMLatencyVirtualTime);

double monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// In real time: --kel_latency_requests requests (200 unless told), one
// after the other, in one iteration; the figure is their median.
void BM_AuthMLatencyRealTime(benchmark::State& state) {
  Vex::ActivityManager* loop = Vex::activityManager();
  Vex::Clock* clock = loop->clock().ptr();
  if (clock->nextWakeUp() != Vex::infinity) {
    state.SkipWithError("a timer of an earlier benchmark is still armed");
    return;
  }
  // The virtual time of the benchmarks before this one runs ahead of the
  // machine's clock. With nothing armed, the loop's clock can be put back on
  // the machine's before the loop goes real-time.
  clock->timePassedTo(monotonicSeconds());
  loop->manualModeIs(false);
  struct BackToVirtual {
    ~BackToVirtual() { Vex::activityManager()->manualModeIs(true); }
  } backToVirtual;
  measure(state, true, BenchFlags::latencyRequests);
}
BENCHMARK(BM_AuthMLatencyRealTime)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
