// Kel::SsoSm: the standby watcher. It watches the supervisor's redundancy
// status and tells its owning driver whether the supervisor is on standby,
// where the driver switches its client request service off. It has no
// observers and no activity of its own: its watcher is bound to none.
#pragma once

#include "kel/input_slot.h"
#include "kel/input_watcher.h"
#include "kel/reacting_watcher.h"
#include "redundancy/redundancy.h"

namespace Kel {

class KelSm;
class SsoSm;

// How the standby watcher's watcher names its back pointer.
class SsoSmLink : public OwnerLink<SsoSm> {
 public:
  using OwnerLink::OwnerLink;
  void ssoSmIs(SsoSm* owner) { ownerIs(owner); }
};

class SsoSm : public Vex::PtrInterface {
 public:
  class VexRedundancyStatus;

  static Vex::VexType _fwkType;

  // Watches the status (when there is one), then evaluates it at once and
  // tells the owner.
  SsoSm(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus, KelSm* kelSm);

  void hasNotificationActiveIs(bool active) override;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  ~SsoSm() override;
  virtual void vexDoZombieReactors(bool zombie);

  const Redundancy::RedundancyStatus* redundancyStatus() const { return redundancyStatus_.entity(); }
  VexRedundancyStatus* redundancyStatusWatcher() const { return redundancyStatus_.watcher(); }
  Vex::Ptr<VexRedundancyStatus> newRedundancyStatus(const Vex::Ptr<const Vex::PtrInterface>& redundancyStatus);
  void redundancyStatusIs(const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus);
  Vex::Ptr<const Redundancy::RedundancyStatus> redundancyStatusDel();
  KelSm* kelSm() const { return kelSm_; }

  // The standby rule: protocol 3 (SSO) and any mode but 5 (active).
  void handleRedundancyStatus();

 private:
  InputSlot<const Redundancy::RedundancyStatus, VexRedundancyStatus> redundancyStatus_;
  KelSm* kelSm_ = nullptr;
};

// Reacts to the mode only: a change of the protocol alone waits for the
// next change of the mode.
class SsoSm::VexRedundancyStatus
    : public UnboundWatcher<ReactingWatcher<SsoSmLink, Redundancy::RedundancyStatus::NotifieeConst,
                                            Redundancy::RedundancyStatus::mode_id, &SsoSm::handleRedundancyStatus>> {
 public:
  using UnboundWatcher::UnboundWatcher;
  void onMode() override { react(); }
};

// Generic construction through the type registry: builds the standby
// watcher as the driver does, switches its notification on and hands out
// the first reference.
Vex::Ptr<SsoSm> ssoSmFactory(Vex::Ptr<const Redundancy::RedundancyStatus> redundancyStatus, KelSm* kelSm);

}  // namespace Kel
