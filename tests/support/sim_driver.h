// One chip driver on a simulated chip, in virtual time, with the inputs'
// simulated kernel and captured log output. A test adjusts the inputs, then build()s;
// the chip's reset line is wired, so the driver resets the chip and runs its
// start-up checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "driver_inputs.h"
#include "manual_time.h"
#include "scoped_env.h"

namespace TestSupport {

struct SimDriver : DriverInputs {
  ManualTime time;
  ScopedEnv vmid{"SIMULATION_VMID", std::nullopt};
  FakeClock logClock;
  CaptureLog logs;
  Vex::Ptr<Kel::KelSm> sm;

  explicit SimDriver(Sim::ChipSettings chip = promptChip()) : DriverInputs(std::move(chip)) { wireResetLine(); }
  ~SimDriver() { sm = nullptr; }

  Kel::KelSm& build() {
    sm = DriverInputs::build();
    return *sm;
  }

  static double now() { return Vex::now(); }
  static void advance(double seconds) { Vex::activityManager()->advanceBy(seconds); }

  // Moves time on by `step` for as long as `holds` says so, for at most
  // `limit` seconds; `holds` is asked once before each step, and so may also
  // look at the driver as it goes. True when it stopped holding in time.
  static bool advanceWhile(const std::function<bool()>& holds, double limit, double step = 0.01) {
    const double end = now() + limit;
    while (now() < end) {
      if (!holds()) return true;
      advance(step);
    }
    return false;
  }

  // Moves time on in small steps until the driver sits idle with nothing in
  // flight, or `limit` seconds have passed; true when it got there.
  bool settle(double limit = 30.0) {
    advanceWhile([this] { return !(sm->agentState() == Kel::KelSm::idle_ && bus->pendingCount() == 0); }, limit);
    return sm->agentState() == Kel::KelSm::idle_;
  }

  // The wire since the last clear, as "w1=0", "r2x1", ...
  std::vector<std::string> wire() const {
    std::vector<std::string> out;
    for (const auto& t : bus->chip().logText()) out.push_back(t.str());
    return out;
  }
  // The command codes written to register 0 since the last clear, in order.
  std::vector<std::string> commandCodes() const {
    std::vector<std::string> out;
    for (const auto& w : wire())
      if (w.rfind("w0=", 0) == 0) out.push_back(w.substr(3));
    return out;
  }
  // Whether the `n` bytes at `bytes` are all zero.
  static bool allZero(const void* bytes, std::size_t n) {
    const auto* b = static_cast<const Vex::U8*>(bytes);
    return std::all_of(b, b + n, [](Vex::U8 x) { return x == 0; });
  }
  // Whether neither of the driver's buffers keeps a byte of a command: the
  // request buffer and the answer buffer are all zero.
  bool buffersWiped() const {
    const auto& request = sm->requestBufferArray();
    return allZero(request.data(), request.size()) && allZero(sm->responseBuffer(), sm->responseBufferSize());
  }
  std::vector<unsigned> pauses() const { return {kernel.pauses().begin(), kernel.pauses().end()}; }
};

}  // namespace TestSupport
