// Kel::KelAgentSm: the chip discovery machine. It keeps one chip driver per
// chip of this supervisor as the chip status collection changes, and one
// kernel entropy descriptor per accepted chip name, kept across removals of
// the chip so that the next driver of that name gets the same one. Only the
// status directory is watched for changes; the other inputs are held and
// handed to every driver. Its scans may build and remove drivers
// synchronously inside a status notification; nothing a driver does changes
// the status collection, so they do not re-enter the machine.
#pragma once

#include "kel/input_slot.h"
#include "kel/input_watcher.h"
#include "kel/keyed_watcher.h"
#include "kel/kel_sm.h"
#include "kel/owned_collection.h"
#include "ledger/ledger.h"

namespace Kel {

class KelAgentSm;

// How the machine's watchers name their back pointer.
class KelAgentSmLink : public OwnerLink<KelAgentSm> {
 public:
  using OwnerLink::OwnerLink;
  void kelAgentSmIs(KelAgentSm* owner) { ownerIs(owner); }
};

// The seven watched inputs, in declaration order:
//   X(attribute, Capitalised, entity type)
#define KEL_AGENT_SM_INPUTS(X)                                            \
  X(configDir, ConfigDir, Hardware::Kel::AllConfigDir)                    \
  X(statusDir, StatusDir, Hardware::Kel::AllStatusDir)                    \
  X(mgmtSecurityConfig, MgmtSecurityConfig, const Mgmt::Security::Config) \
  X(mgmtSecurityStatus, MgmtSecurityStatus, Mgmt::Security::Status)       \
  X(requestParentDir, RequestParentDir, const Vex::Dir)                   \
  X(responseParentDir, ResponseParentDir, Vex::Dir)                       \
  X(redundancyStatus, RedundancyStatus, const Redundancy::RedundancyStatus)

// The attributes the type registry lists for the machine, in registration
// order.
#define KEL_AGENT_SM_REGISTERED(X)                                                                             \
  X(vexFwkActivity) X(configDir) X(statusDir) X(mgmtSecurityConfig) X(mgmtSecurityStatus) X(requestParentDir) \
  X(responseParentDir) X(entityManager) X(redundancyStatus) X(kelSm) X(handleStatusDirChange)                  \
  X(kernelEntropyFd) X(doChipAddition) X(doScanForChipAdditions) X(doScanForChipRemovals) X(doCleanup)         \
  X(initialized) X(handleInitialized) X(hasNotificationActiveIs) X(vexDoZombieReactors)

// The twelve inputs of a driver, as the machine's builders of one take them
// and hand them on.
#define KEL_AGENT_SM_DRIVER_PARAMS                                                                        \
  const Vex::Ptr<Vex::ActivityConfig>& activity, const Vex::Name& name,                                 \
      const Vex::Ptr<Hardware::Kel::KelConfig>& config, const Vex::Ptr<Hardware::Kel::KelStatus>& status, \
      const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,                                   \
      const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,                                         \
      const Vex::Ptr<Hardware::IlexRequest>& smbusRequest, const Vex::Ptr<Vex::FileDescriptor>& kernelEntropyFd, \
      const Vex::Ptr<const Vex::Clock>& clock, const Vex::Ptr<const Vex::Dir>& requestParentDir,          \
      const Vex::Ptr<Vex::Dir>& responseParentDir,                                                        \
      const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus
#define KEL_AGENT_SM_DRIVER_ARGS                                                                                  \
  activity, name, config, status, mgmtSecurityConfig, mgmtSecurityStatus, smbusRequest, kernelEntropyFd, clock, \
      requestParentDir, responseParentDir, redundancyStatus

class KelAgentSm : public Vex::PtrInterface {
 public:
  // ---- Input watchers ----
  using VexConfigDir = InputWatcher<KelAgentSmLink, Hardware::Kel::AllConfigDir::Notifiee>;
  class VexStatusDir;
  using VexMgmtSecurityConfig = InputWatcher<KelAgentSmLink, Mgmt::Security::Config::NotifieeConst>;
  using VexMgmtSecurityStatus = InputWatcher<KelAgentSmLink, Mgmt::Security::Status::Notifiee>;
  using VexRequestParentDir = InputWatcher<KelAgentSmLink, Vex::Dir::NotifieeConst>;
  using VexResponseParentDir = InputWatcher<KelAgentSmLink, Vex::Dir::Notifiee>;
  using VexRedundancyStatus = InputWatcher<KelAgentSmLink, Redundancy::RedundancyStatus::NotifieeConst>;

  // ---- Entries of the owned collections, and their iterators ----
  class VexKelSm;
  class VexKernelEntropyFd;
  using KelSmCollection = OwnedCollection<Vex::Name, KelSm, VexKelSm>;
  using KernelEntropyFdCollection = OwnedCollection<Vex::Name, Vex::FileDescriptor, VexKernelEntropyFd>;
  using KelSmIterator = KelSmCollection::Iterator;
  using KelSmIteratorConst = KelSmCollection::IteratorConst;
  using KernelEntropyFdIterator = KernelEntropyFdCollection::Iterator;
  using KernelEntropyFdIteratorConst = KernelEntropyFdCollection::IteratorConst;

  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }

  KelAgentSm(const Vex::Ptr<Vex::ActivityConfig>& activity, const Vex::Ptr<Hardware::Kel::AllConfigDir>& configDir,
             const Vex::Ptr<Hardware::Kel::AllStatusDir>& statusDir,
             const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,
             const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,
             const Vex::Ptr<const Vex::Dir>& requestParentDir, const Vex::Ptr<Vex::Dir>& responseParentDir,
             const Vex::Ptr<Ledger::EntityManager>& entityManager,
             const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus);
  ~KelAgentSm() override;

  // ---- Handlers (kel_agent_sm.cpp) ----
  void handleInitialized();
  void handleStatusDirChange();
  void handleStatusDirChange(const Vex::Name& name);
  void doChipAddition(const Vex::Name& name);
  void doScanForChipAdditions();
  void doScanForChipRemovals();
  void doCleanup();
  bool initialized() const { return initialized_; }
  void initializedIs(bool v) { initialized_ = v; }
  // The acceptance rule: "FixedSystem", or "Supervisor" and this cell number.
  static bool chipAccepted(const Vex::Name& name);

  // ---- Framework object (kel_agent_sm_members.cpp) ----
  void hasNotificationActiveIs(bool active) override;
  virtual void vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity);
  virtual void vexDoZombieReactors(bool zombie);
  const Vex::Ptr<Vex::ActivityConfig>& vexFwkActivity() const { return vexFwkActivity_; }

  // ---- Inputs: accessor, creator, setter, remover ----
#define KEL_AGENT_SM_INPUT_DECL(attr, Cap, T)                                     \
  T* attr() const { return attr##_.entity(); }                                    \
  Vex::Ptr<Vex##Cap> new##Cap(const Vex::Ptr<const Vex::PtrInterface>& notifier); \
  void attr##Is(const Vex::Ptr<T>& entity);                                       \
  Vex::Ptr<T> attr##Del();                                                        \
  Vex##Cap* attr##Watcher() const { return attr##_.watcher(); }
  KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_INPUT_DECL)
#undef KEL_AGENT_SM_INPUT_DECL
  const Vex::Ptr<Ledger::EntityManager>& entityManager() const { return entityManager_; }

  // ---- kelSm: one driver per chip, keyed by the chip name ----
  Vex::Ptr<KelSm> kelSm(const Vex::Name& name) const { return kelSm_.element(name); }
  std::size_t kelSmCount() const { return kelSm_.size(); }
  Vex::Ptr<KelSm> kelSmIs(KEL_AGENT_SM_DRIVER_PARAMS);
  // Builds a driver from the twelve inputs and files it under its name.
  Vex::Ptr<KelSm> newKelSm(KEL_AGENT_SM_DRIVER_PARAMS);
  Vex::Ptr<KelSm> kelSmDel(const Vex::Name& name);
  Vex::Ptr<KelSm> kelSmDel(KelSmIterator& it);
  void kelSmDelAll();
  void kelSmNotify(const Vex::Name&) {}
  KelSmIterator kelSmIterator() const { return KelSmIterator(kelSm_, this); }
  KelSmIteratorConst kelSmIteratorConst() const { return KelSmIteratorConst(kelSm_); }

  // ---- kernelEntropyFd: one descriptor per accepted chip name ----
  Vex::Ptr<Vex::FileDescriptor> kernelEntropyFd(const Vex::Name& name) const {
    return kernelEntropyFd_.element(name);
  }
  std::size_t kernelEntropyFdCount() const { return kernelEntropyFd_.size(); }
  Vex::Ptr<Vex::FileDescriptor> kernelEntropyFdIs(const Vex::Name& name);
  Vex::Ptr<Vex::FileDescriptor> newKernelEntropyFd(const Vex::Name& name);
  Vex::Ptr<Vex::FileDescriptor> kernelEntropyFdDel(const Vex::Name& name);
  Vex::Ptr<Vex::FileDescriptor> kernelEntropyFdDel(KernelEntropyFdIterator& it);
  void kernelEntropyFdDelAll();
  void kernelEntropyFdNotify(const Vex::Name&) {}
  KernelEntropyFdIterator kernelEntropyFdIterator() const { return KernelEntropyFdIterator(kernelEntropyFd_, this); }
  KernelEntropyFdIteratorConst kernelEntropyFdIteratorConst() const {
    return KernelEntropyFdIteratorConst(kernelEntropyFd_);
  }

 private:
  template <class F>
  void forEachInput(F&& f);
  void detachWatchers();

  // In declaration order, so that they are let go in the reverse.
  Vex::Ptr<Vex::ActivityConfig> vexFwkActivity_;
  InputSlot<Hardware::Kel::AllConfigDir, VexConfigDir> configDir_;
  InputSlot<Hardware::Kel::AllStatusDir, VexStatusDir> statusDir_;
  InputSlot<const Mgmt::Security::Config, VexMgmtSecurityConfig> mgmtSecurityConfig_;
  InputSlot<Mgmt::Security::Status, VexMgmtSecurityStatus> mgmtSecurityStatus_;
  InputSlot<const Vex::Dir, VexRequestParentDir> requestParentDir_;
  InputSlot<Vex::Dir, VexResponseParentDir> responseParentDir_;
  Vex::Ptr<Ledger::EntityManager> entityManager_;
  InputSlot<const Redundancy::RedundancyStatus, VexRedundancyStatus> redundancyStatus_;
  KelSmCollection kelSm_;
  KernelEntropyFdCollection kernelEntropyFd_;
  bool initialized_ = false;
};

// Hears chips come and go in the status collection; pointed at another
// directory, it scans that one in full.
class KelAgentSm::VexStatusDir
    : public KeyedWatcher<KelAgentSmLink, Hardware::Kel::AllStatusDir::Notifiee,
                          Hardware::Kel::AllStatusDir::NotifieeConst::kelStatus_id,
                          static_cast<void (KelAgentSm::*)(const Vex::Name&)>(&KelAgentSm::handleStatusDirChange),
                          static_cast<void (KelAgentSm::*)()>(&KelAgentSm::handleStatusDirChange),
                          static_cast<void (KelAgentSm::*)()>(&KelAgentSm::handleStatusDirChange)> {
 public:
  using KeyedWatcher::KeyedWatcher;
  void onKelStatus(const Vex::Name& name) override { keyChanged(name); }
  void onKelStatus() override { allChanged(); }
};

// A driver in its collection. When the entry goes, the driver's
// notification is switched off and the entry's reference dropped.
class KelAgentSm::VexKelSm : public OwnedEntry<KelSm> {
 public:
  ~VexKelSm() override { kelSmDel(); }
  const Vex::Ptr<KelSm>& kelSm() const { return element(); }
  void kelSmIs(KEL_AGENT_SM_DRIVER_PARAMS);
  Vex::Ptr<KelSm> kelSmDel() {
    return elementDel([](KelSm& sm) { sm.hasNotificationActiveIs(false); });
  }
  Vex::Name key() const { return element()->name(); }
};

// A chip's kernel entropy descriptor in its collection; no device is opened
// here (the driver does that). When the entry goes, the descriptor leaves
// its parent.
class KelAgentSm::VexKernelEntropyFd : public OwnedEntry<Vex::FileDescriptor> {
 public:
  ~VexKernelEntropyFd() override { kernelEntropyFdDel(); }
  const Vex::Ptr<Vex::FileDescriptor>& kernelEntropyFd() const { return element(); }
  void kernelEntropyFdIs(const Vex::Name& name) { elementIs(Vex::VFPtrInterface::allocate<Vex::FileDescriptor>(name)); }
  Vex::Ptr<Vex::FileDescriptor> kernelEntropyFdDel() {
    return elementDel([](Vex::FileDescriptor& fd) { fd.parentIs(nullptr); });
  }
  Vex::Name key() const { return element()->name(); }
};

}  // namespace Kel
