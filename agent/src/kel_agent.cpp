// The agent object: mounts, ring trace set-up, and the discovery machine.
#include "kel/kel_agent.h"

#include <cstdlib>

#include "kel/kel_agent_trace.h"
#include "ringlog/ringlog.h"
#include "smbus/smbus_dir.h"

namespace Kel {

namespace {

struct MountRow {
  const char* path;
  bool cellPath;
  const char* typeName;
  const char* mode;
};

// doMountsComplete fetches six of these entities again by path, so a path or cellPath flag changed
// here must be changed there as well: the two status entities it reads go through Cell::path, the
// other four use the plain text.
const MountRow mountTable[] = {
    {"hardware/kel/config", false, "Vex::Dir", "r"},
    {"hardware/kel/status", true, "Vex::Dir", "wf"},
    {"hardware/kel/config/all", false, "Hardware::Kel::AllConfigDir", "r"},
    {"hardware/kel/status/all", true, "Hardware::Kel::AllStatusDir", "ri"},
    {"mgmt/security/config", false, "Mgmt::Security::Config", "r"},
    {"mgmt/security/status", true, "Mgmt::Security::Status", "wf"},
    {"hardware/kel/request", false, "Vex::Dir", "ri"},
    {"hardware/kel/response", false, "Vex::Dir", "wi"},
    {"hardware/pciDeviceStatusDir", true, "Hardware::PciDeviceStatusDir", "r"},
};

Vex::String8 pathOf(const char* path, bool cellPath) {
  return cellPath ? Cell::path(path, 0) : Vex::String8(path);
}

template <class T>
Vex::Ptr<T> fetch(const Vex::Ptr<Ledger::EntityManager>& em, const Vex::String8& path) {
  return Vex::ptr_cast<T>(em->getEntity(path));
}

}  // namespace

Vex::Ptr<Agent> Agent::AgentIs(const Vex::Name& name) {
  return Vex::validPtr(Vex::VFPtrInterface::allocate<Agent>(name));
}

Vex::Ptr<Agent> agentFactory(Vex::Name name) { return Agent::AgentIs(name); }

Agent::~Agent() { kelAgentSmDel(); }

// The agent's ids start at the base's count, so no case here can take an id of the base. If the
// base had 2 attributes, doMountsComplete_id would be 2, kelConfigDir_id 4 and kelAgentSm_id 10.
// Ids without a case go to the base.
Vex::String8 Agent::attributeString(Vex::AttributeId id) const {
  switch (id) {
    case kelConfigDir_id: return "kelConfigDir";
    case kelStatusDir_id: return "kelStatusDir";
    case mgmtSecurityConfig_id: return "mgmtSecurityConfig";
    case mgmtSecurityStatus_id: return "mgmtSecurityStatus";
    case requestParentDir_id: return "requestParentDir";
    case responseParentDir_id: return "responseParentDir";
    case kelAgentSm_id: return "kelAgentSm";
    default: return CAgent::attributeString(id);
  }
}

// Runs in three steps: name the SMBus directory, ask for the mounts, open the ring trace. Nothing
// is read from the mounts here; that waits for doMountsComplete.
void Agent::doInit() {
  KEL_AGENT_TRACE(5, "virtual void Kel::Agent::doInit()");
  const Vex::String8 kel("Kel");

  const Vex::Name smbusType = Vex::typeName(SmbusClient::SmbusDir::_fwkType);
  // An existing singleton is reused and one is created only when there is none, so the names below
  // may be set on an object that already existed.
  Vex::Ptr<Vex::Entity> found = Vex::Entity::singletonExists(smbusType)
                                    ? Vex::Entity::singleton(smbusType)
                                    : Vex::Entity::singletonIs(SmbusClient::SmbusDir::_fwkType);
  auto smbusDir = Vex::ptr_cast<SmbusClient::SmbusDir>(found);
  if (smbusDir) {
    smbusDir->sysnameIs(entityManager()->sysname());
    smbusDir->clientBaseNameIs(kel);
  }

  Vex::Ptr<Ledger::MountGroup> group = entityManager()->getMountGroup(this);
  for (const auto& row : mountTable) group->doMount({pathOf(row.path, row.cellPath), row.typeName, row.mode});
  group->doClose(false, "", 0.0);

  // Only the presence of the variable counts: set to an empty text it still switches the trace
  // off. The return leaves ringlogFileName_ as it was and skips whatever is added below, so steps
  // unrelated to the trace belong above it.
  if (std::getenv("RINGLOG_DISABLE")) return;
  // Gives "Kel.rl" when RINGLOGDIR is set and "Kel-%d.rl" when it is not; the %d is passed to
  // Ringlog::initialize unexpanded.
  ringlogFileName_ = kel + (std::getenv("RINGLOGDIR") ? "" : "-%d") + ".rl";
  const Ringlog::InitResult ring = Ringlog::initialize(ringlogFileName_.c_str(), nullptr, nullptr, 0);
  if (!ring) KEL_AGENT_TRACE(2, "doInit: ring trace not opened: " << ring.reason);
}

void Agent::doMountsComplete(Ledger::MountStatus status, const Vex::Ptr<Ledger::EntityManager>& entityManager) {
  KEL_AGENT_TRACE(5, "virtual void Kel::Agent::doMountsComplete(Ledger::MountStatus, const Ledger::EntityManager::Ptr&)");
  // Stored before the test, so that lastMountStatus() shows failures as well as success.
  lastMountStatus_ = status;
  if (status != Ledger::mountSuccess_) {
    // Without its mounts the agent can do nothing; say so and wait for a
    // later completion rather than guess at half a configuration.
    KEL_AGENT_TRACE(2, "doMountsComplete: mounts failed: " << Ledger::text(status));
    std::fprintf(stderr, "Kel: mounting failed (%s); no chip driver started\n", Ledger::text(status));
    // A machine built by an earlier completion is kept, with the inputs it had.
    return;
  }
  kelConfigDirIs(fetch<Hardware::Kel::AllConfigDir>(entityManager, "hardware/kel/config/all"));
  kelStatusDirIs(fetch<Hardware::Kel::AllStatusDir>(entityManager, Cell::path("hardware/kel/status/all", 0)));
  mgmtSecurityConfigIs(fetch<Mgmt::Security::Config>(entityManager, "mgmt/security/config"));
  mgmtSecurityStatusIs(fetch<Mgmt::Security::Status>(entityManager, Cell::path("mgmt/security/status", 0)));
  requestParentDirIs(fetch<Vex::Dir>(entityManager, "hardware/kel/request"));
  responseParentDirIs(fetch<Vex::Dir>(entityManager, "hardware/kel/response"));
  // A repeated success that yields the same entities gives back the present machine, because
  // kelAgentSmIs compares them. The parameter hides the accessor of the same name, hence this->:
  // the machine gets the agent's own entity manager, while the fetches above use the one passed
  // in.
  kelAgentSmIs(nullptr, kelConfigDir_, kelStatusDir_, mgmtSecurityConfig_, mgmtSecurityStatus_, requestParentDir_,
               responseParentDir_, this->entityManager(),
               Vex::Ptr<const Redundancy::RedundancyStatus>(redundancyStatus().ptr()));
}

Vex::Ptr<KelAgentSm> Agent::kelAgentSmIs(const Vex::Ptr<Vex::ActivityConfig>& activity,
                                         const Vex::Ptr<Hardware::Kel::AllConfigDir>& configDir,
                                         const Vex::Ptr<Hardware::Kel::AllStatusDir>& statusDir,
                                         const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,
                                         const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,
                                         const Vex::Ptr<const Vex::Dir>& requestParentDir,
                                         const Vex::Ptr<Vex::Dir>& responseParentDir,
                                         const Vex::Ptr<Ledger::EntityManager>& entityManager,
                                         const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus) {
  if (kelAgentSm_) {
    // The activity is handed over before the comparison and is not part of it, so a new activity
    // alone does not cause a rebuild.
    kelAgentSm_->vexFwkActivityIs(activity);
    const KelAgentSm& m = *kelAgentSm_;
    if (m.configDir() == configDir.ptr() && m.statusDir() == statusDir.ptr() &&
        m.mgmtSecurityConfig() == mgmtSecurityConfig.ptr() && m.mgmtSecurityStatus() == mgmtSecurityStatus.ptr() &&
        m.requestParentDir() == requestParentDir.ptr() && m.responseParentDir() == responseParentDir.ptr() &&
        m.redundancyStatus() == redundancyStatus.ptr() && m.entityManager() == entityManager)
      return kelAgentSm_;
  }
  // The new machine and its drivers are complete before the old ones go.
  auto fresh = newKelAgentSm(activity, configDir, statusDir, mgmtSecurityConfig, mgmtSecurityStatus,
                             requestParentDir, responseParentDir, entityManager, redundancyStatus);
  // The assignment drops the agent's reference to the previous machine. If that was the last one,
  // its destructor removes its drivers at this point, so for a while two drivers may exist for one
  // chip.
  kelAgentSm_ = fresh;
  fresh->hasNotificationActiveIs(true);
  return fresh;
}

// The constructor already scans the status collection, so the machine comes back with drivers for
// the accepted chips whose inputs are present. It is not stored in the agent; the caller must keep
// the reference.
Vex::Ptr<KelAgentSm> Agent::newKelAgentSm(const Vex::Ptr<Vex::ActivityConfig>& activity,
                                          const Vex::Ptr<Hardware::Kel::AllConfigDir>& configDir,
                                          const Vex::Ptr<Hardware::Kel::AllStatusDir>& statusDir,
                                          const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,
                                          const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,
                                          const Vex::Ptr<const Vex::Dir>& requestParentDir,
                                          const Vex::Ptr<Vex::Dir>& responseParentDir,
                                          const Vex::Ptr<Ledger::EntityManager>& entityManager,
                                          const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus) {
  auto sm = Vex::VFPtrInterface::allocate<KelAgentSm>(activity, configDir, statusDir, mgmtSecurityConfig,
                                                      mgmtSecurityStatus, requestParentDir, responseParentDir,
                                                      entityManager, redundancyStatus);
  Vex::validPtr(sm);
  sm->hasNotificationActiveIs(true);
  return sm;
}

Vex::Ptr<KelAgentSm> Agent::kelAgentSmDel() {
  Vex::Ptr<KelAgentSm> old = kelAgentSm_;
  if (!old) return nullptr;
  // The member is cleared first, so the agent shows no machine while the old one is being switched
  // off; the local reference keeps it alive meanwhile.
  kelAgentSm_ = nullptr;
  old->hasNotificationActiveIs(false);
  // Switched off, its watchers hear nothing new; marked for deletion, they
  // also ignore what the loop delivers from before, so that a machine the
  // caller keeps builds and removes no driver.
  old->vexDoZombieReactors(true);
  return old;
}

}  // namespace Kel
