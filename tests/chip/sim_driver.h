// One chip driver on a simulated chip, in virtual time, with a simulated
// kernel and captured log output. A test adjusts the inputs, then build()s.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "kel/kel_sm.h"
#include "kernel/kernel.h"
#include "sim/simulated_bus.h"
#include "sim/simulated_kernel.h"
#include "manual_time.h"
#include "scoped_env.h"
#include "vex/activity.h"

namespace KelTest {

using TestSupport::CaptureLog;
using TestSupport::CaptureTrace;
using TestSupport::FakeClock;
using TestSupport::TraceLevels;

using TestSupport::ScopedEnv;
using TestSupport::ManualTime;

// A chip whose every command is done by the time its status is read, so
// that the wire shows no busy polls unless a test asks for them.
inline Sim::ChipSettings promptChip() {
  Sim::ChipSettings s;
  s.executionTime.clear();
  s.defaultExecutionTime = 0.0;
  return s;
}

struct SimDriver {
  ManualTime time;
  ScopedEnv vmid{"SIMULATION_VMID", std::nullopt};
  Sim::SimulatedKernel kernel;
  Kernel::ScopedInterface kernelSeam{kernel};
  FakeClock logClock;
  CaptureLog logs;

  Vex::Ptr<Hardware::Kel::KelConfig> config = Vex::VFPtrInterface::allocate<Hardware::Kel::KelConfig>("FixedSystem");
  Vex::Ptr<Hardware::Kel::KelStatus> status = Vex::VFPtrInterface::allocate<Hardware::Kel::KelStatus>("FixedSystem");
  Vex::Ptr<Mgmt::Security::Config> securityConfig = Vex::VFPtrInterface::allocate<Mgmt::Security::Config>("sc");
  Vex::Ptr<Mgmt::Security::Status> securityStatus = Vex::VFPtrInterface::allocate<Mgmt::Security::Status>("ss");
  Vex::Ptr<Sim::SimulatedBus> bus;
  Vex::Ptr<Fru::Gpo> gpo = Vex::VFPtrInterface::allocate<Fru::Gpo>("FixedSystem.reset");
  Vex::Ptr<Hardware::Gpio::PinConfig> pin =
      Vex::VFPtrInterface::allocate<Hardware::Gpio::PinConfig>("FixedSystem.resetPin");
  Vex::Ptr<Vex::FileDescriptor> fd = Vex::VFPtrInterface::allocate<Vex::FileDescriptor>("kernelEntropy_FixedSystem");
  Vex::Ptr<Vex::Dir> requests = Vex::VFPtrInterface::allocate<Vex::Dir>("request");
  Vex::Ptr<Vex::Dir> responses = Vex::VFPtrInterface::allocate<Vex::Dir>("response");
  Vex::Ptr<Redundancy::RedundancyStatus> redundancy =
      Vex::VFPtrInterface::allocate<Redundancy::RedundancyStatus>("r");
  Vex::Ptr<Kel::KelSm> sm;

  explicit SimDriver(Sim::ChipSettings chip = promptChip()) {
    bus = Vex::VFPtrInterface::allocate<Sim::SimulatedBus>("bus", std::move(chip));
    auto wire = [b = bus.ptr()](bool asserted) { b->chip().resetAsserted(asserted); };
    gpo->impl()->onChange = wire;
    pin->onChange = wire;
    config->resetIs(gpo);
    config->resetPinConfigIs(pin);
    config->maxResponseSizeIs(64);
    config->m2InfoBytesIs(32);
    config->rngBytesIs(32);
    config->authMBytesIs(32);
    config->resetWaitIs(0.5);
    config->cmdTimeoutIs(1.0);
    config->cmdCompletionPollIs(1000);
    config->maxConsecutiveResetsIs(3);
    config->maxInitialConsecutiveResetsIs(3);
    status->dedicatedSmbusIs(true);
  }
  ~SimDriver() {
    sm = nullptr;
    gpo->impl()->onChange = nullptr;
    pin->onChange = nullptr;
  }

  Sim::SimulatedChip& chip() { return bus->chip(); }

  Kel::KelSm& build() {
    sm = Kel::kelSmFactory(nullptr, "FixedSystem", config, status,
                           Vex::Ptr<const Mgmt::Security::Config>(securityConfig.ptr()), securityStatus,
                           bus->newRequest(), fd, Vex::Ptr<const Vex::Clock>(Vex::activityManager()->clock().ptr()),
                           Vex::Ptr<const Vex::Dir>(requests.ptr()), responses,
                           Vex::Ptr<const Redundancy::RedundancyStatus>(redundancy.ptr()));
    return *sm;
  }

  static double now() { return Vex::now(); }
  static void advance(double seconds) { Vex::activityManager()->advanceBy(seconds); }

  // Moves time on in small steps until the driver sits idle with nothing in
  // flight, or `limit` seconds have passed; true when it got there.
  bool settle(double limit = 30.0) {
    const double end = now() + limit;
    while (now() < end) {
      if (sm->agentState() == Kel::KelSm::idle_ && bus->pendingCount() == 0) return true;
      advance(0.01);
    }
    return sm->agentState() == Kel::KelSm::idle_;
  }

  // The wire since the last clear, as "w1=0", "r2x1", ...
  std::vector<std::string> wire() const {
    std::vector<std::string> out;
    for (const auto& t : bus->chip().logText()) out.push_back(t.str());
    return out;
  }
  std::vector<unsigned> pauses() const { return {kernel.pauses().begin(), kernel.pauses().end()}; }
};

}  // namespace KelTest
