// Handlers of the driver that the state machine, the command engine, the
// call queue, the entropy feeder, the client request service and the standby
// watcher fill in. Until they are built each one does nothing, so a driver
// stands constructed with its checks not complete.
#include "kel/kel_sm.h"

namespace Kel {

void KelSm::handleStateChange() {}
void KelSm::handleCmdStateChange() {}
void KelSm::handleCmdCompletion() {}
void KelSm::handleStandby() {}
void KelSm::processInitState() {}
void KelSm::handleTimeout() {}
void KelSm::handleSmbusStatusChange() {}
void KelSm::handleNeedEntropy() {}
void KelSm::handleHardwareEntropyEnabled() {}
void KelSm::handleRequestParentDir(const Vex::Name&) {}
void KelSm::handleRequestParentDir() {}
void KelSm::doCmdCleanup() {}
void KelSm::doAuthMCleanup() {}
void KelSm::doGenEntropyCleanup() {}
void KelSm::ssoSmIs(const Vex::Ptr<const Redundancy::RedundancyStatus>&) {}
void KelSm::ssoSmDel() {}
void KelSm::pendingCallsDelAll() {}
void KelSm::pendingCallsDictDelAll() {}
void KelSm::requestDirSmDelAll() {}
void KelSm::hasNotificationActiveOfOwnedIs(bool) {}
void KelSm::vexDoZombieReactorsOfOwnedIs(bool) {}

void KelSm::VexRequestParentDir::onEntityPtr(const Vex::Name& name) {
  if (vexOnAttribute(Vex::Dir::NotifieeConst::entityPtr_id, name)) return;
  if (reacting()) owner()->handleRequestParentDir(name);
}

void KelSm::VexRequestParentDir::handleNotification(Vex::ActivityConfig* activity) {
  Vex::AttributeId id = vexPendingAttribute();
  vexPendingAttributeIs(Vex::noAttribute_);
  Vex::Name key = vexPendingKey();
  Vex::U8 count = vexPendingKeyCount();
  vexPendingKeyClear();
  if (id == Vex::Dir::NotifieeConst::entityPtr_id && count == 1) {
    onEntityPtr(key);
  } else if (id == Vex::Dir::NotifieeConst::entityPtr_id && count > 1 && reacting()) {
    owner()->handleRequestParentDir();
  } else {
    handleDefault(activity, id, id == Vex::wholeEntity_);
  }
}

}  // namespace Kel
