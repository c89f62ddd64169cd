// What the driver tests build a driver from. The configuration has no reset
// output and the bus never starts anything, so a driver stays in its first
// state and touches no hardware; virtual time keeps its clock wake-ups from
// ever coming due while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kel/kel_sm.h"
#include "manual_time.h"

namespace KelSmTest {

class QuietBus : public Hardware::Ilex {
 public:
  QuietBus() : Ilex("bus") {}
  void startTransaction(Hardware::IlexRequest&) override {}
};

struct DriverInputs {
  Vex::Ptr<Hardware::Kel::KelConfig> config = Vex::VFPtrInterface::allocate<Hardware::Kel::KelConfig>("c");
  Vex::Ptr<Hardware::Kel::KelStatus> status = Vex::VFPtrInterface::allocate<Hardware::Kel::KelStatus>("s");
  Vex::Ptr<Mgmt::Security::Config> securityConfig = Vex::VFPtrInterface::allocate<Mgmt::Security::Config>("sc");
  Vex::Ptr<Mgmt::Security::Status> securityStatus = Vex::VFPtrInterface::allocate<Mgmt::Security::Status>("ss");
  Vex::Ptr<QuietBus> bus = Vex::VFPtrInterface::allocate<QuietBus>();
  Vex::Ptr<Hardware::IlexRequest> request = bus->newRequest();
  Vex::Ptr<Vex::FileDescriptor> fd = Vex::VFPtrInterface::allocate<Vex::FileDescriptor>("kernelEntropy_c");
  Vex::Ptr<Vex::Dir> requests = Vex::VFPtrInterface::allocate<Vex::Dir>("request");
  Vex::Ptr<Vex::Dir> responses = Vex::VFPtrInterface::allocate<Vex::Dir>("response");
  Vex::Ptr<Redundancy::RedundancyStatus> redundancy =
      Vex::VFPtrInterface::allocate<Redundancy::RedundancyStatus>("r");

  DriverInputs() { config->maxResponseSizeIs(48); }

  Vex::Ptr<Kel::KelSm> build(const Vex::Ptr<Vex::ActivityConfig>& activity = nullptr) {
    return Kel::kelSmFactory(activity, "FixedSystem", config, status,
                             Vex::Ptr<const Mgmt::Security::Config>(securityConfig.ptr()), securityStatus, request, fd,
                             Vex::Ptr<const Vex::Clock>(Vex::activityManager()->clock().ptr()),
                             Vex::Ptr<const Vex::Dir>(requests.ptr()), responses,
                             Vex::Ptr<const Redundancy::RedundancyStatus>(redundancy.ptr()));
  }
};

// Virtual time for the length of a test, from a loop with nothing left over.
class ManualTime : public ::testing::Test {
 private:
  TestSupport::ManualTime time_;
};

// Whether an observer is linked into its notifier's list right now.
inline bool inNotifierList(const Vex::PtrInterface::NotifieeConst* w) {
  if (!w->notifier()) return false;
  const Vex::NotifierList* list = w->notifier()->vexNotifierList();
  for (auto* n = list ? list->head() : nullptr; n; n = Vex::NotifierList::next(n))
    if (n == w) return true;
  return false;
}

// The ten input watchers of a driver in declaration order, by their common
// observer base; null where an input has none.
inline std::vector<Vex::PtrInterface::NotifieeConst*> inputWatchers(const Kel::KelSm& sm) {
  return {sm.configWatcher(),       sm.statusWatcher(),          sm.mgmtSecurityConfigWatcher(),
          sm.mgmtSecurityStatusWatcher(), sm.smbusRequestWatcher(), sm.kernelEntropyFdWatcher(),
          sm.clockWatcher(),        sm.requestParentDirWatcher(), sm.responseParentDirWatcher(),
          sm.redundancyStatusWatcher()};
}

inline const std::vector<std::string>& inputNames() {
  static const std::vector<std::string> names{"config",           "status",          "mgmtSecurityConfig",
                                              "mgmtSecurityStatus", "smbusRequest",   "kernelEntropyFd",
                                              "clock",            "requestParentDir", "responseParentDir",
                                              "redundancyStatus"};
  return names;
}

}  // namespace KelSmTest
