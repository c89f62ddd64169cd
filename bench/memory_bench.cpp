// The heap the agent takes for each chip it drives and for each client it
// serves, as the difference of what the allocator holds in use before and
// after (glibc's mallinfo2, the program being single-threaded). The inputs
// a driver watches (the platform's entities, the simulated bus, chip and
// kernel) and the clients' own directories and requests are made before the
// first look, or measured on their own and taken off, so that only what the
// agent makes counts.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "bus_floor.h"
#include "client_dirs.h"
#include "driver_inputs.h"
#include "kel/kel_sm.h"

namespace {

std::size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Inputs whose simulation keeps no records: a wire log of one entry, no
// kernel records.
std::unique_ptr<TestSupport::DriverInputs> quietInputs() {
  auto in = std::make_unique<TestSupport::DriverInputs>(Sim::ChipSettings{}, Sim::BusSettings{false, 1});
  in->kernel.recordLimitIs(0);
  in->wireResetLine();
  in->config->resetWaitIs(0.01);
  in->status->authMCapableIs(true);
  return in;
}

// Each inputs' simulated kernel is put in place over the one before, so
// they must go in the reverse order, each after its driver.
struct Drivers {
  std::vector<std::unique_ptr<TestSupport::DriverInputs>> inputs;
  std::vector<Vex::Ptr<Kel::KelSm>> sms;
  ~Drivers() {
    while (!sms.empty()) sms.pop_back();
    while (!inputs.empty()) inputs.pop_back();
  }
  bool allReady() const {
    for (std::size_t i = 0; i < sms.size(); ++i)
      if (!BusFloor::ready(*inputs[i], *sms[i])) return false;
    return true;
  }
  bool settle() {
    for (int steps = 0; !allReady() && steps < 10000; ++steps) Vex::activityManager()->advanceBy(0.001);
    return allReady();
  }
};

// A driver through its start-up, idle with its checks complete, ring trace
// open: what it holds then, per chip.
void BM_MemoryPerChip(benchmark::State& state) {
  const auto chips = static_cast<std::size_t>(state.range(0));
  double perChip = 0;
  for (auto _ : state) {
    BusFloor::RingTrace ring;
    Drivers d;
    for (std::size_t i = 0; i < chips; ++i) d.inputs.push_back(quietInputs());
    const std::size_t before = heapInUse();
    for (auto& in : d.inputs) d.sms.push_back(in->build());
    if (!ring.opened() || !d.settle()) {
      state.SkipWithError("the drivers did not come up");
      return;
    }
    perChip = (static_cast<double>(heapInUse()) - static_cast<double>(before)) / static_cast<double>(chips);
  }
  state.counters["chips"] = static_cast<double>(chips);
  state.counters["bytes_per_chip"] = perChip;
}
BENCHMARK(BM_MemoryPerChip)->Arg(64)->Iterations(1);

// Clients, each with its directories and one authM request answered: what
// the serving driver holds per client (its watcher of the client's
// directory, the response entry it made), less what the same clients hold
// with nobody serving them.
void BM_MemoryPerClient(benchmark::State& state) {
  const auto clients = static_cast<std::size_t>(state.range(0));
  const std::vector<Vex::U8> bytes(16, 0x5A);
  double perClient = 0;
  for (auto _ : state) {
    BusFloor::RingTrace ring;
    Drivers d;
    d.inputs.push_back(quietInputs());
    d.sms.push_back(d.inputs.back()->build());
    if (!ring.opened() || !d.settle()) {
      state.SkipWithError("the driver did not come up");
      return;
    }
    TestSupport::DriverInputs& in = *d.inputs.back();
    auto file = [&](Vex::Dir& requests, Vex::Dir& responses, const char* prefix,
                    std::vector<TestSupport::ClientDirs>& out) {
      for (std::size_t i = 0; i < clients; ++i) {
        out.emplace_back(prefix + std::to_string(i));
        out.back().placeIn(requests, responses);
        out.back().post("auth", bytes, 1, 7);
      }
    };
    // Alone: the same clients in directories nobody watches.
    auto requestsAlone = TestSupport::make<Vex::Dir>("request");
    auto responsesAlone = TestSupport::make<Vex::Dir>("response");
    std::vector<TestSupport::ClientDirs> alone;
    alone.reserve(clients);
    std::size_t before = heapInUse();
    file(*requestsAlone, *responsesAlone, "alone", alone);
    const double clientsAlone = static_cast<double>(heapInUse()) - static_cast<double>(before);

    std::vector<TestSupport::ClientDirs> served;
    served.reserve(clients);
    before = heapInUse();
    file(*in.requests, *in.responses, "client", served);
    auto answered = [&] {
      for (const auto& c : served)
        if (c.answeredId("auth") != std::optional<Vex::U32>(1)) return false;
      return true;
    };
    for (int steps = 0; !answered() && steps < 100000; ++steps) Vex::activityManager()->advanceBy(0.001);
    if (!answered() || !d.settle()) {
      state.SkipWithError("a client was not answered");
      return;
    }
    const double clientsServed = static_cast<double>(heapInUse()) - static_cast<double>(before);
    perClient = (clientsServed - clientsAlone) / static_cast<double>(clients);
  }
  state.counters["clients"] = static_cast<double>(clients);
  state.counters["bytes_per_client"] = perClient;
}
BENCHMARK(BM_MemoryPerClient)->Arg(64)->Arg(256)->Iterations(1);

}  // namespace
