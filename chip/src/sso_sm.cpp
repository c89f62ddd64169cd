// The standby watcher: the standby rule, and the watcher of the redundancy
// status behind it.
#include "kel/sso_sm.h"

#include "kel/kel_sm.h"
#include "kel_sm_unit.h"

namespace Kel {

// Takes the current status at once, so the driver knows its standby state without waiting for a
// change.
SsoSm::SsoSm(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus, KelSm* kelSm) {
  redundancyStatus_.attach(this, nullptr, redundancyStatus);
  // Set before the handler runs, which passes nothing on while kelSm_ is null.
  kelSm_ = kelSm;
  handleRedundancyStatus();
}

SsoSm::~SsoSm() { redundancyStatus_.del([] {}); }

void SsoSm::handleRedundancyStatus() {
  // Without a status to read the supervisor counts as active: nothing says
  // it is on standby.
  const Redundancy::RedundancyStatus* status = redundancyStatus();
  // Both conditions must hold: under protocolSso_ any mode but modeActive_ is standby, while under
  // another protocol the mode does not matter.
  const bool standby =
      status && status->protocol() == Redundancy::protocolSso_ && status->mode() != Redundancy::modeActive_;
  KEL_TRACE(0, "standby mode is " << (standby ? 1 : 0));
  // The result is passed on each time, changed or not.
  if (kelSm_) kelSm_->standbyIs(standby);
}

Vex::Ptr<SsoSm::VexRedundancyStatus> SsoSm::newRedundancyStatus(
    const Vex::Ptr<const Vex::PtrInterface>& redundancyStatus) {
  return decltype(redundancyStatus_)::create(this, nullptr, redundancyStatus);
}

void SsoSm::redundancyStatusIs(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus) {
  // newRedundancyStatus() is how the holder gets a reactor for the new status.
  redundancyStatus_.set(
      this, redundancyStatus, [this](const auto& n) { return newRedundancyStatus(n); }, [] {});
}

Vex::Ptr<const Redundancy::RedundancyStatus> SsoSm::redundancyStatusDel() { return redundancyStatus_.del([] {}); }

void SsoSm::hasNotificationActiveIs(bool active) {
  // Only a real change reaches the holder.
  if (active == notificationActive_) return;
  notificationActive_ = active;
  redundancyStatus_.notificationActiveIs(active);
}

void SsoSm::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
  redundancyStatus_.zombieIs(zombie);
  // Recorded last; the guard above compares against it.
  vexMarkedForDeletionIs(zombie);
}

Vex::Ptr<SsoSm> ssoSmFactory(Vex::Ptr<const Redundancy::RedundancyStatus> redundancyStatus, KelSm* kelSm) {
  auto sm = Vex::VFPtrInterface::allocate<SsoSm>(redundancyStatus, kelSm);
  Vex::validPtr(sm);
  // The constructor has already reported the first standby state; this is for later changes.
  sm->hasNotificationActiveIs(true);
  return sm;
}

}  // namespace Kel
