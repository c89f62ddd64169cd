// What the tests of a driver's members and watchers share: a test in virtual
// time, and looks at a driver's input watchers. Their driver is built from
// DriverInputs as it is: no reset output, so it stays in its first state and
// touches no hardware, and virtual time keeps its clock wake-ups from ever
// coming due while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_inputs.h"
#include "manual_time.h"

namespace TestSupport {

// Virtual time for the length of a test, from a loop with nothing left over.
class ManualTimeTest : public ::testing::Test {
 private:
  ManualTime time_;
};

// A watcher's notifier as its families take it.
inline Vex::Ptr<const Vex::PtrInterface> asNotifier(const Vex::PtrInterface* p) {
  return Vex::Ptr<const Vex::PtrInterface>(p);
}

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

}  // namespace TestSupport
