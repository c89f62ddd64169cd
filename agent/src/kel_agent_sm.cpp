// The chip discovery machine: one driver per accepted chip of the status
// collection, built when the entry appears and removed when it goes.
#define KEL_TRACE_UNIT "KelAgent"
#include "kel/kel_agent.h"
#include "kel/kel_trace.h"

namespace Kel {

namespace {
const Vex::Name fixedSystemName("FixedSystem");
const char* const kernelEntropyPrefix = "kernelEntropy_";
}  // namespace

KelAgentSm::KelAgentSm(const Vex::Ptr<Vex::ActivityConfig>& activity,
                       const Vex::Ptr<Hardware::Kel::AllConfigDir>& configDir,
                       const Vex::Ptr<Hardware::Kel::AllStatusDir>& statusDir,
                       const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,
                       const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,
                       const Vex::Ptr<const Vex::Dir>& requestParentDir, const Vex::Ptr<Vex::Dir>& responseParentDir,
                       const Vex::Ptr<Ledger::EntityManager>& entityManager,
                       const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus)
    : vexFwkActivity_(activity) {
  if (configDir) configDir_ = newConfigDir(Vex::Ptr<const Vex::PtrInterface>(configDir.ptr()));
  if (statusDir) statusDir_ = newStatusDir(Vex::Ptr<const Vex::PtrInterface>(statusDir.ptr()));
  if (mgmtSecurityConfig)
    mgmtSecurityConfig_ = newMgmtSecurityConfig(Vex::Ptr<const Vex::PtrInterface>(mgmtSecurityConfig.ptr()));
  if (mgmtSecurityStatus)
    mgmtSecurityStatus_ = newMgmtSecurityStatus(Vex::Ptr<const Vex::PtrInterface>(mgmtSecurityStatus.ptr()));
  if (requestParentDir)
    requestParentDir_ = newRequestParentDir(Vex::Ptr<const Vex::PtrInterface>(requestParentDir.ptr()));
  if (responseParentDir)
    responseParentDir_ = newResponseParentDir(Vex::Ptr<const Vex::PtrInterface>(responseParentDir.ptr()));
  entityManager_ = entityManager;
  if (redundancyStatus)
    redundancyStatus_ = newRedundancyStatus(Vex::Ptr<const Vex::PtrInterface>(redundancyStatus.ptr()));
  handleInitialized();
}

KelAgentSm::~KelAgentSm() {
  doCleanup();
  vexDoZombieReactors(true);
#define KEL_AGENT_SM_DETACH(attr, Cap, T) \
  if (attr##_) attr##_->kelAgentSmIs(nullptr);
  KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_DETACH)
#undef KEL_AGENT_SM_DETACH
  kelSmDelAll();
  kernelEntropyFdDelAll();
}

bool KelAgentSm::chipAccepted(const Vex::Name& name) {
  if (name == fixedSystemName) return true;
  return name == Vex::Name(Vex::format("Supervisor%d", static_cast<int>(Cell::cellId())));
}

void KelAgentSm::handleInitialized() {
  KEL_TRACE(5, "void Kel::KelAgentSm::handleInitialized()");
  initializedIs(true);
  handleStatusDirChange();
}

void KelAgentSm::handleStatusDirChange() {
  KEL_TRACE(5, "void Kel::KelAgentSm::handleStatusDirChange()");
  doScanForChipAdditions();
  doScanForChipRemovals();
}

void KelAgentSm::handleStatusDirChange(const Vex::Name& name) {
  KEL_TRACE(5, "void Kel::KelAgentSm::handleStatusDirChange(Vex::Name)" << name);
  Hardware::Kel::AllStatusDir* dir = statusDir();
  if (!dir) return;
  if (dir->kelStatus(name))
    doChipAddition(name);
  else
    kelSmDel(name);
}

void KelAgentSm::doChipAddition(const Vex::Name& name) {
  KEL_TRACE(5, "void Kel::KelAgentSm::doChipAddition(Vex::Name)" << name);
  if (!chipAccepted(name)) {
    KEL_TRACE(9, "doChipAddition: chip not supported on FRU: " << name);
    return;
  }
  Hardware::Kel::AllConfigDir* configs = configDir();
  Hardware::Kel::AllStatusDir* statuses = statusDir();
  auto config = configs ? configs->kelConfig(name) : Vex::Ptr<Hardware::Kel::KelConfig>();
  auto status = statuses ? statuses->kelStatus(name) : Vex::Ptr<Hardware::Kel::KelStatus>();
  auto fd = kernelEntropyFdIs(Vex::Name(Vex::String8(kernelEntropyPrefix) + name.string()));
  if (kelSm(name)) return;

  // A driver reads every input without testing for it, so one is built only
  // when all are there; the chip is looked at again at the next change of the
  // status collection.
  const char* missing = nullptr;
  if (!config) missing = "configuration";
  else if (!status) missing = "status";
  else if (!config->ilexDesc() || !config->ilexDesc()->ilex()) missing = "hardware access descriptor";
  else if (!mgmtSecurityConfig()) missing = "management security configuration";
  else if (!mgmtSecurityStatus()) missing = "management security status";
  else if (!requestParentDir()) missing = "request parent directory";
  else if (!responseParentDir()) missing = "response parent directory";
  else if (!redundancyStatus()) missing = "redundancy status";
  if (missing) {
    KEL_TRACE(2, "doChipAddition: no driver for " << name << ": missing " << missing);
    return;
  }

  Vex::Ptr<const Vex::Clock> clock(Vex::activityManager()->clock().ptr());
  Vex::Ptr<Hardware::IlexRequest> request = config->ilexDesc()->ilex()->newRequest();
  kelSmIs(nullptr, name, config, status, Vex::Ptr<const Mgmt::Security::Config>(mgmtSecurityConfig()),
          Vex::Ptr<Mgmt::Security::Status>(mgmtSecurityStatus()), request, fd, clock,
          Vex::Ptr<const Vex::Dir>(requestParentDir()), Vex::Ptr<Vex::Dir>(responseParentDir()),
          Vex::Ptr<const Redundancy::RedundancyStatus>(redundancyStatus()));
}

void KelAgentSm::doScanForChipAdditions() {
  KEL_TRACE(5, "void Kel::KelAgentSm::doScanForChipAdditions()");
  Vex::Ptr<Hardware::Kel::AllStatusDir> dir(statusDir());
  if (!dir) return;
  for (auto w = dir->kelStatuses().walk(); !w.done(); w.next()) {
    Vex::Name name = w.key();
    KEL_TRACE(9, "doScanForChipAdditions: iteration " << name);
    if (!kelSm(name)) doChipAddition(name);
  }
}

void KelAgentSm::doScanForChipRemovals() {
  KEL_TRACE(5, "void Kel::KelAgentSm::doScanForChipRemovals()");
  Vex::Ptr<Hardware::Kel::AllStatusDir> dir(statusDir());
  if (!dir) return;
  for (auto w = kelSm_.walk(); !w.done(); w.next()) {
    Vex::Name name = w.key();
    KEL_TRACE(9, "doScanForChipRemovals: iteration " << name);
    if (!dir->kelStatus(name)) {
      KEL_TRACE(9, "doScanForChipRemovals: removing " << name);
      kelSmDel(name);
    }
  }
}

void KelAgentSm::doCleanup() {
  KEL_TRACE(5, "void Kel::KelAgentSm::doCleanup()");
  for (auto w = kelSm_.walk(); !w.done(); w.next()) kelSmDel(w.key());
}

// ---- Collections ----

Vex::Ptr<KelSm> KelAgentSm::kelSm(const Vex::Name& name) const {
  const auto* e = kelSm_.find(name);
  return e ? *e : nullptr;
}

Vex::Ptr<KelSm> KelAgentSm::kelSmIs(const Vex::Ptr<Vex::ActivityConfig>& activity, const Vex::Name& name,
                                    const Vex::Ptr<Hardware::Kel::KelConfig>& config,
                                    const Vex::Ptr<Hardware::Kel::KelStatus>& status,
                                    const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,
                                    const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,
                                    const Vex::Ptr<Hardware::IlexRequest>& smbusRequest,
                                    const Vex::Ptr<Vex::FileDescriptor>& kernelEntropyFd,
                                    const Vex::Ptr<const Vex::Clock>& clock,
                                    const Vex::Ptr<const Vex::Dir>& requestParentDir,
                                    const Vex::Ptr<Vex::Dir>& responseParentDir,
                                    const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus) {
  if (const auto* e = kelSm_.find(name)) return Vex::validPtr(*e);
  auto sm = kelSmFactory(activity, name, config, status, mgmtSecurityConfig, mgmtSecurityStatus, smbusRequest,
                         kernelEntropyFd, clock, requestParentDir, responseParentDir, redundancyStatus);
  kelSm_.insert(sm->name(), sm);
  return sm;
}

Vex::Ptr<KelSm> KelAgentSm::kelSmDel(const Vex::Name& name) {
  auto old = kelSm_.erase(name);
  if (!old) return nullptr;
  Vex::Ptr<KelSm> sm = std::move(*old);
  sm->hasNotificationActiveIs(false);
  return sm;
}

void KelAgentSm::kelSmDelAll() {
  for (auto w = kelSm_.walk(); !w.done(); w.next()) kelSmDel(w.key());
}

Vex::Ptr<Vex::FileDescriptor> KelAgentSm::kernelEntropyFd(const Vex::Name& name) const {
  const auto* e = kernelEntropyFd_.find(name);
  return e ? *e : nullptr;
}

Vex::Ptr<Vex::FileDescriptor> KelAgentSm::kernelEntropyFdIs(const Vex::Name& name) {
  if (const auto* e = kernelEntropyFd_.find(name)) return Vex::validPtr(*e);
  auto fd = Vex::VFPtrInterface::allocate<Vex::FileDescriptor>(name);
  kernelEntropyFd_.insert(fd->name(), fd);
  return fd;
}

Vex::Ptr<Vex::FileDescriptor> KelAgentSm::kernelEntropyFdDel(const Vex::Name& name) {
  auto old = kernelEntropyFd_.erase(name);
  if (!old) return nullptr;
  (*old)->parentIs(nullptr);
  return *old;
}

void KelAgentSm::kernelEntropyFdDelAll() {
  for (auto w = kernelEntropyFd_.walk(); !w.done(); w.next()) kernelEntropyFdDel(w.key());
}

// ---- Status directory watcher ----

void KelAgentSm::VexStatusDir::notifierIs(const Vex::Ptr<const Vex::PtrInterface>& n) {
  auto dir = typed(n);
  if (dir.ptr() == Vex::PtrInterface::NotifieeConst::notifier()) return;
  baseNotifierIs(dir);
  if (dir && reacting()) owner()->handleStatusDirChange();
  isRegisteredNotifieeIs(true);
}

void KelAgentSm::VexStatusDir::onKelStatus(const Vex::Name& name) {
  if (vexOnAttribute(0, name)) return;
  if (reacting()) owner()->handleStatusDirChange(name);
}

void KelAgentSm::VexStatusDir::onKelStatus() {
  if (reacting()) owner()->handleStatusDirChange();
}

void KelAgentSm::VexStatusDir::handleNotification(Vex::ActivityConfig* activity) {
  Vex::AttributeId id = vexPendingAttribute();
  vexPendingAttributeIs(Vex::noAttribute_);
  Vex::Name key = vexPendingKey();
  Vex::U8 count = vexPendingKeyCount();
  vexPendingKeyClear();
  auto replay = [&] {
    if (count == 1)
      onKelStatus(key);
    else if (count > 1)
      onKelStatus();
  };
  if (id == 0) {
    replay();
  } else if (id == Vex::wholeEntity_) {
    replay();
    redispatch(actsm());
    handleDefault(activity, id, false);
  } else if (id == Vex::severalAttributes_) {
    onKelStatus();
    redispatch(actsm());
    handleDefault(activity, id, false);
  } else {
    handleDefault(activity, id, true);
  }
}

}  // namespace Kel
