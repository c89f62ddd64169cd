// The standby watcher's side in the driver: on a standby supervisor the
// client request service is switched off, and switched on again after.
#include "kel/kel_sm.h"
#include "kel_sm_unit.h"

namespace Kel {

void KelSm::handleStandby() {
  KEL_TRACE(5, "void Kel::KelSm::handleStandby()");
  // A command already running goes on; the chip and the entropy feeder are
  // not the service's.
  if (standby()) {
    doAuthMCleanup();
  } else {
    handleRequestParentDir();
  }
}

Vex::Ptr<SsoSm> KelSm::newSsoSm(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus) {
  auto sm = Vex::VFPtrInterface::allocate<SsoSm>(redundancyStatus, this);
  Vex::validPtr(sm);
  sm->hasNotificationActiveIs(true);
  return sm;
}

Vex::Ptr<SsoSm> KelSm::ssoSmIs(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus) {
  if (ssoSm_ && ssoSm_->redundancyStatus() == redundancyStatus.ptr()) return ssoSm_;
  Vex::Ptr<SsoSm> sm = newSsoSm(redundancyStatus);
  Vex::Ptr<SsoSm> old = std::move(ssoSm_);
  ssoSm_ = sm;
  tell(ssoSm_id, [](NotifieeConst* n) { n->onSsoSm(); });
  sm->hasNotificationActiveIs(true);
  return sm;
}

Vex::Ptr<SsoSm> KelSm::ssoSmDel() {
  Vex::Ptr<SsoSm> old = std::move(ssoSm_);
  ssoSm_ = nullptr;
  if (!old) return nullptr;
  tell(ssoSm_id, [](NotifieeConst* n) { n->onSsoSm(); });
  old->hasNotificationActiveIs(false);
  return old;
}

}  // namespace Kel
