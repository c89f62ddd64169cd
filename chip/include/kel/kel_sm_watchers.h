// The driver's watcher classes. Four of its inputs react to one attribute of
// their entity and call a driver handler; the request parent directory
// watcher reacts to the directory's entries; the rest only hold their entity
// (aliases in kel_sm.h). The reset timer is a watcher of its own on the
// activity clock.
// A part of kel/kel_sm.h, which includes it after the class. Included on
// its own it brings in kel/kel_sm.h, which brings this part in at its place.
#include "kel/kel_sm.h"

#ifndef KEL_KEL_SM_WATCHERS_H
#define KEL_KEL_SM_WATCHERS_H

#include "kel/keyed_watcher.h"
#include "kel/reacting_watcher.h"

namespace Kel {

class KelSm::VexMgmtSecurityConfig
    : public ReactingWatcher<KelSmLink, Mgmt::Security::Config::NotifieeConst,
                             Mgmt::Security::Config::entropySourceHardware_id, &KelSm::handleHardwareEntropyEnabled> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onEntropySourceHardware() override { react(); }
};

class KelSm::VexSmbusRequest
    : public ReactingWatcher<KelSmLink, Hardware::IlexRequest::Notifiee, Vex::Request::status_id,
                             &KelSm::handleSmbusStatusChange> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onStatus() override { react(); }
};

class KelSm::VexKernelEntropyFd
    : public ReactingWatcher<KelSmLink, Vex::FileDescriptor::Notifiee, Vex::FileDescriptor::writableCount_,
                             &KelSm::handleNeedEntropy> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onWritableCount() override { react(); }
};

class KelSm::VexClock
    : public ReactingWatcher<KelSmLink, Vex::Clock::NotifieeConst, Vex::Clock::time_, &KelSm::handleTimeout> {
 public:
  using ReactingWatcher::ReactingWatcher;
  void onTime() override { react(); }
};

// Hears request directories come and go under the request parent directory.
// Directories reported together are reconciled as a whole by the full form
// of handleRequestParentDir, so that none of them is left without a watcher.
// Re-pointing it runs nothing.
class KelSm::VexRequestParentDir
    : public KeyedWatcher<KelSmLink, Vex::Dir::NotifieeConst, Vex::Dir::NotifieeConst::entityPtr_id,
                          static_cast<void (KelSm::*)(const Vex::Name&)>(&KelSm::handleRequestParentDir),
                          static_cast<void (KelSm::*)()>(&KelSm::handleRequestParentDir), nullptr> {
 public:
  using KeyedWatcher::KeyedWatcher;
  void onEntityPtr(const Vex::Name& name) override { keyChanged(name); }
  void onEntityPtr() override { allChanged(); }
};

// The reset pulse's own timer on the activity clock. It is bound to no
// activity, so its wake-ups are never deferred; re-pointing it runs nothing,
// only a wake-up moves the pulse on.
class KelSm::VexDoReset_Timer : public UnboundWatcher<InputWatcher<KelSmLink, Vex::Clock::Notifiee>> {
 public:
  using UnboundWatcher::UnboundWatcher;
  void onTime() override;
  void handleNotification(Vex::ActivityConfig* activity) override;
};

}  // namespace Kel

#endif  // KEL_KEL_SM_WATCHERS_H
