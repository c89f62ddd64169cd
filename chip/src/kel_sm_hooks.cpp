// Handlers of the driver that the call queue, the entropy feeder, the client
// request service and the standby watcher fill in. Until they are built each
// one does nothing: a result handler accepts its answer (0, stay idle), the
// queue is always empty, and the owned watchers are the reset timer alone.
#include "kel/kel_sm.h"

namespace Kel {

void KelSm::handleStandby() {}
void KelSm::handleNeedEntropy() {}
void KelSm::handleHardwareEntropyEnabled() {}
void KelSm::handleRequestParentDir(const Vex::Name&) {}
void KelSm::handleRequestParentDir() {}
void KelSm::doAuthMCleanup() {}
void KelSm::doGenEntropyCleanup() {}
void KelSm::ssoSmIs(const Vex::Ptr<const Redundancy::RedundancyStatus>&) {}
void KelSm::ssoSmDel() {}
void KelSm::pendingCallsDelAll() {}
void KelSm::pendingCallsDictDelAll() {}
void KelSm::requestDirSmDelAll() {}
int KelSm::processRandomNumber() { return 0; }
int KelSm::processAuthM() { return 0; }
void KelSm::doAuthMNotSupported() {}
void KelSm::doDefferedCall() {}
bool KelSm::pendingCallsEmpty() const { return true; }

void KelSm::hasNotificationActiveOfOwnedIs(bool active) {
  if (doReset_Timer_) doReset_Timer_->hasNotificationActiveIs(active);
}

void KelSm::vexDoZombieReactorsOfOwnedIs(bool zombie) {
  if (doReset_Timer_) doReset_Timer_->vexDoZombieReactors(zombie);
}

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
