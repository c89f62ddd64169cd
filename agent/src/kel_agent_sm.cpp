// The chip discovery machine: one driver per accepted chip of the status
// collection, built when the entry appears and removed when it goes.
#include "kel/kel_agent_sm.h"
#include "kel/kel_agent_trace.h"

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
    : vexFwkActivity_(activity), entityManager_(entityManager) {
  // Each present input gets its watcher, attached without running a handler.
  configDir_.attach(this, activity, configDir);
  statusDir_.attach(this, activity, statusDir);
  mgmtSecurityConfig_.attach(this, activity, mgmtSecurityConfig);
  mgmtSecurityStatus_.attach(this, activity, mgmtSecurityStatus);
  requestParentDir_.attach(this, activity, requestParentDir);
  responseParentDir_.attach(this, activity, responseParentDir);
  redundancyStatus_.attach(this, activity, redundancyStatus);
  // Runs last because the scan it starts reads the inputs through the slots filled above; with one
  // still empty, doChipAddition would build no driver. Chips already in the collection have thus
  // been looked at when the constructor returns.
  handleInitialized();
}

// Drivers go first, while the inputs they were given are still held. The watchers are then
// silenced and detached so that no change can start a new driver, and the descriptors go last,
// after the drivers that received them.
KelAgentSm::~KelAgentSm() {
  doCleanup();
  vexDoZombieReactors(true);
  detachWatchers();
  kelSmDelAll();
  kernelEntropyFdDelAll();
}

// On cell 2 this accepts "Supervisor2" and "FixedSystem" but not "Supervisor1". The cell number is
// read again for each name that gets past the first test.
bool KelAgentSm::chipAccepted(const Vex::Name& name) {
  if (name == fixedSystemName) return true;
  return name == Vex::Name(Vex::format("Supervisor%d", static_cast<int>(Cell::cellId())));
}

void KelAgentSm::handleInitialized() {
  KEL_AGENT_TRACE(5, "void Kel::KelAgentSm::handleInitialized()");
  initializedIs(true);
  handleStatusDirChange();
}

// Compares the whole collection with the drivers, in both directions. With no status directory
// both scans return at once and existing drivers stay.
void KelAgentSm::handleStatusDirChange() {
  KEL_AGENT_TRACE(5, "void Kel::KelAgentSm::handleStatusDirChange()");
  doScanForChipAdditions();
  doScanForChipRemovals();
}

void KelAgentSm::handleStatusDirChange(const Vex::Name& name) {
  KEL_AGENT_TRACE(5, "void Kel::KelAgentSm::handleStatusDirChange(Vex::Name)" << name);
  Hardware::Kel::AllStatusDir* dir = statusDir();
  if (!dir) return;
  // The collection decides, not the kind of event, so one handler serves both appearance and
  // removal. A name that was never accepted also ends in kelSmDel when it goes.
  if (dir->kelStatus(name))
    doChipAddition(name);
  else
    kelSmDel(name);
}

void KelAgentSm::doChipAddition(const Vex::Name& name) {
  KEL_AGENT_TRACE(5, "void Kel::KelAgentSm::doChipAddition(Vex::Name)" << name);
  if (!chipAccepted(name)) {
    KEL_AGENT_TRACE(9, "doChipAddition: chip not supported on FRU: " << name);
    return;
  }
  Hardware::Kel::AllConfigDir* configs = configDir();
  Hardware::Kel::AllStatusDir* statuses = statusDir();
  auto config = configs ? configs->kelConfig(name) : Vex::Ptr<Hardware::Kel::KelConfig>();
  auto status = statuses ? statuses->kelStatus(name) : Vex::Ptr<Hardware::Kel::KelStatus>();
  // Asked for before the exits below, so an accepted name gets its descriptor even if no driver
  // can be built yet. For "Supervisor1" the key is "kernelEntropy_Supervisor1".
  auto fd = kernelEntropyFdIs(Vex::Name(Vex::String8(kernelEntropyPrefix) + name.string()));
  if (kelSm(name)) return;

  // A driver reads every input without testing for it, so one is built only
  // when all are there; the chip is looked at again at the next change of the
  // status collection.
  const char* missing = nullptr;
  // The configuration is tested first because the third test reads through it. Only the first
  // missing input is named in the trace.
  if (!config) missing = "configuration";
  else if (!status) missing = "status";
  else if (!config->ilexDesc() || !config->ilexDesc()->ilex()) missing = "hardware access descriptor";
  else if (!mgmtSecurityConfig()) missing = "management security configuration";
  else if (!mgmtSecurityStatus()) missing = "management security status";
  else if (!requestParentDir()) missing = "request parent directory";
  else if (!responseParentDir()) missing = "response parent directory";
  else if (!redundancyStatus()) missing = "redundancy status";
  if (missing) {
    KEL_AGENT_TRACE(2, "doChipAddition: no driver for " << name << ": missing " << missing);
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
  KEL_AGENT_TRACE(5, "void Kel::KelAgentSm::doScanForChipAdditions()");
  // Holds the directory for the whole walk, since building a driver runs other code before the
  // walk goes on.
  Vex::Ptr<Hardware::Kel::AllStatusDir> dir(statusDir());
  if (!dir) return;
  for (auto w = dir->kelStatuses().walk(); !w.done(); w.next()) {
    Vex::Name name = w.key();
    KEL_AGENT_TRACE(9, "doScanForChipAdditions: iteration " << name);
    // Spares the call for chips that have a driver; doChipAddition still tests for itself, because
    // the handler for a single name calls it directly.
    if (!kelSm(name)) doChipAddition(name);
  }
}

void KelAgentSm::doScanForChipRemovals() {
  KEL_AGENT_TRACE(5, "void Kel::KelAgentSm::doScanForChipRemovals()");
  Vex::Ptr<Hardware::Kel::AllStatusDir> dir(statusDir());
  if (!dir) return;
  // The iterator holds the current entry, so removing it does not disturb
  // the walk.
  for (KelSmIteratorConst it = kelSmIteratorConst(); it.valid(); ++it) {
    const Vex::Name name = it.key();
    KEL_AGENT_TRACE(9, "doScanForChipRemovals: iteration " << name);
    if (!dir->kelStatus(name)) {
      KEL_AGENT_TRACE(9, "doScanForChipRemovals: removing " << name);
      kelSmDel(name);
    }
  }
}

// Removes the drivers but leaves the descriptors and the watchers, so a later status change can
// build drivers again unless, as in the destructor, the watchers are silenced next.
void KelAgentSm::doCleanup() {
  KEL_AGENT_TRACE(5, "void Kel::KelAgentSm::doCleanup()");
  for (KelSmIteratorConst it = kelSmIteratorConst(); it.valid(); ++it) kelSmDel(it.key());
}

}  // namespace Kel
