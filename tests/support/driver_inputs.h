// The twelve entities a chip driver is built on, on its own simulated chip
// and bus: the one input builder of the driver tests, the benchmarks and
// (through its entities) the discovery tests.
//
// Built as it is, the configuration has no reset output, so a driver built
// from it waits for its chip and touches no hardware (unless SIMULATION_VMID
// says otherwise). wireResetLine() gives it a FRU reset output that reports
// the chip present and drives the simulated chip's reset.
//
// For as long as the inputs exist the simulated kernel stands in for the
// real one: every driver undoes the entropy set-up when it goes (the link,
// the thresholds), and no test may reach the real /dev or /proc.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "kel/kel_sm.h"
#include "kernel/kernel.h"
#include "sim/simulated_bus.h"
#include "sim/simulated_kernel.h"
#include "vex/activity.h"

namespace TestSupport {

// A chip whose every command is done by the time its status is read, so
// that the wire shows no busy polls unless a test asks for them.
inline Sim::ChipSettings promptChip() {
  Sim::ChipSettings s;
  s.executionTime.clear();
  s.defaultExecutionTime = 0.0;
  return s;
}

template <class T, class... A>
Vex::Ptr<T> make(A&&... args) {
  return Vex::VFPtrInterface::allocate<T>(std::forward<A>(args)...);
}

struct DriverInputs {
  // First, so that it goes last, after every driver built from these inputs.
  Sim::SimulatedKernel kernel;
  Kernel::ScopedInterface kernelSeam{kernel};
  Vex::Ptr<Hardware::Kel::KelConfig> config = make<Hardware::Kel::KelConfig>("FixedSystem");
  Vex::Ptr<Hardware::Kel::KelStatus> status = make<Hardware::Kel::KelStatus>("FixedSystem");
  Vex::Ptr<Mgmt::Security::Config> securityConfig = make<Mgmt::Security::Config>("sc");
  Vex::Ptr<Mgmt::Security::Status> securityStatus = make<Mgmt::Security::Status>("ss");
  Vex::Ptr<Sim::SimulatedBus> bus;
  Vex::Ptr<Hardware::IlexRequest> request;
  Vex::Ptr<Fru::Gpo> gpo = make<Fru::Gpo>("FixedSystem.reset");
  Vex::Ptr<Hardware::Gpio::PinConfig> pin = make<Hardware::Gpio::PinConfig>("FixedSystem.resetPin");
  Vex::Ptr<Vex::FileDescriptor> fd = make<Vex::FileDescriptor>("kernelEntropy_FixedSystem");
  Vex::Ptr<Vex::Dir> requests = make<Vex::Dir>("request");
  Vex::Ptr<Vex::Dir> responses = make<Vex::Dir>("response");
  Vex::Ptr<Redundancy::RedundancyStatus> redundancy = make<Redundancy::RedundancyStatus>("r");

  explicit DriverInputs(Sim::ChipSettings chip = promptChip(), Sim::BusSettings busSettings = {}) {
    bus = make<Sim::SimulatedBus>("bus", std::move(chip), busSettings);
    request = bus->newRequest();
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
  ~DriverInputs() {
    gpo->impl()->onChange = nullptr;
    pin->onChange = nullptr;
  }
  DriverInputs(const DriverInputs&) = delete;
  DriverInputs& operator=(const DriverInputs&) = delete;

  void wireResetLine() {
    auto wire = [b = bus.ptr()](bool asserted) { b->chip().resetAsserted(asserted); };
    gpo->impl()->onChange = wire;
    pin->onChange = wire;
    config->resetIs(gpo);
    config->resetPinConfigIs(pin);
  }

  Sim::SimulatedChip& chip() { return bus->chip(); }

  // What the simulated chip answers for an authM request of these bytes, as
  // long as the driver reads it.
  std::vector<Vex::U8> expected(const std::vector<Vex::U8>& bytes, std::optional<Vex::U8> arg = std::nullopt) {
    std::vector<Vex::U8> a = chip().authAnswer(bytes, arg);
    a.resize(config->authMBytes() & 0xFF, 0);
    return a;
  }

  Vex::Ptr<Kel::KelSm> build(const Vex::Ptr<Vex::ActivityConfig>& activity = nullptr) {
    return Kel::kelSmFactory(activity, "FixedSystem", config, status,
                             Vex::Ptr<const Mgmt::Security::Config>(securityConfig.ptr()), securityStatus, request, fd,
                             Vex::Ptr<const Vex::Clock>(Vex::activityManager()->clock().ptr()),
                             Vex::Ptr<const Vex::Dir>(requests.ptr()), responses,
                             Vex::Ptr<const Redundancy::RedundancyStatus>(redundancy.ptr()));
  }
};

}  // namespace TestSupport
