// Agent start-up and chip discovery.
//
// Kel::Agent is what the host runs: it mounts the agent's paths, and once the
// mounts are complete builds Kel::KelAgentSm, which keeps one chip driver per
// chip of this supervisor as the chip status collection changes. The agent
// owns the machine; the machine owns the drivers and one kernel entropy
// descriptor per chip name (kept across removals of the chip).
#pragma once

#include "kel/kel_sm.h"
#include "ledger/ledger.h"

namespace Kel {

class KelAgentSm : public Vex::PtrInterface {
 public:
  // ---- Input watchers ----
  using VexConfigDir = InputWatcher<KelAgentSm, Hardware::Kel::AllConfigDir::Notifiee>;
  class VexStatusDir;
  using VexMgmtSecurityConfig = InputWatcher<KelAgentSm, Mgmt::Security::Config::NotifieeConst>;
  using VexMgmtSecurityStatus = InputWatcher<KelAgentSm, Mgmt::Security::Status::Notifiee>;
  using VexRequestParentDir = InputWatcher<KelAgentSm, Vex::Dir::NotifieeConst>;
  using VexResponseParentDir = InputWatcher<KelAgentSm, Vex::Dir::Notifiee>;
  using VexRedundancyStatus = InputWatcher<KelAgentSm, Redundancy::RedundancyStatus::NotifieeConst>;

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

  // ---- Framework object ----
  void hasNotificationActiveIs(bool active) override;
  void vexDoZombieReactors(bool zombie);
  void vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity);
  const Vex::Ptr<Vex::ActivityConfig>& vexFwkActivity() const { return vexFwkActivity_; }

  // ---- Inputs ----
#define KEL_AGENT_SM_INPUTS(X)                                                   \
  X(configDir, ConfigDir, Hardware::Kel::AllConfigDir)                           \
  X(statusDir, StatusDir, Hardware::Kel::AllStatusDir)                           \
  X(mgmtSecurityConfig, MgmtSecurityConfig, const Mgmt::Security::Config)        \
  X(mgmtSecurityStatus, MgmtSecurityStatus, Mgmt::Security::Status)              \
  X(requestParentDir, RequestParentDir, const Vex::Dir)                          \
  X(responseParentDir, ResponseParentDir, Vex::Dir)                              \
  X(redundancyStatus, RedundancyStatus, const Redundancy::RedundancyStatus)
#define KEL_AGENT_SM_INPUT_DECL(attr, Cap, T)                                        \
  T* attr() const;                                                                   \
  Vex::Ptr<Vex##Cap> new##Cap(const Vex::Ptr<const Vex::PtrInterface>& notifier);    \
  void attr##Is(const Vex::Ptr<T>& entity);                                          \
  Vex::Ptr<T> attr##Del();                                                           \
  Vex##Cap* attr##Watcher() const { return attr##_.ptr(); }
  KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_INPUT_DECL)
#undef KEL_AGENT_SM_INPUT_DECL
  const Vex::Ptr<Ledger::EntityManager>& entityManager() const { return entityManager_; }

  // ---- Collections ----
  Vex::Ptr<KelSm> kelSm(const Vex::Name& name) const;
  std::size_t kelSmCount() const { return kelSm_.size(); }
  Vex::Ptr<KelSm> kelSmIs(const Vex::Ptr<Vex::ActivityConfig>& activity, const Vex::Name& name,
                          const Vex::Ptr<Hardware::Kel::KelConfig>& config,
                          const Vex::Ptr<Hardware::Kel::KelStatus>& status,
                          const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,
                          const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,
                          const Vex::Ptr<Hardware::IlexRequest>& smbusRequest,
                          const Vex::Ptr<Vex::FileDescriptor>& kernelEntropyFd, const Vex::Ptr<const Vex::Clock>& clock,
                          const Vex::Ptr<const Vex::Dir>& requestParentDir,
                          const Vex::Ptr<Vex::Dir>& responseParentDir,
                          const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus);
  Vex::Ptr<KelSm> kelSmDel(const Vex::Name& name);
  void kelSmDelAll();
  void kelSmNotify(const Vex::Name&) {}
  Vex::Ptr<Vex::FileDescriptor> kernelEntropyFd(const Vex::Name& name) const;
  std::size_t kernelEntropyFdCount() const { return kernelEntropyFd_.size(); }
  Vex::Ptr<Vex::FileDescriptor> kernelEntropyFdIs(const Vex::Name& name);
  Vex::Ptr<Vex::FileDescriptor> kernelEntropyFdDel(const Vex::Name& name);
  void kernelEntropyFdDelAll();
  void kernelEntropyFdNotify(const Vex::Name&) {}

  // ---- Handlers ----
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

 private:
  Vex::Ptr<Vex::ActivityConfig> vexFwkActivity_;
#define KEL_AGENT_SM_INPUT_MEMBER(attr, Cap, T) Vex::Ptr<Vex##Cap> attr##_;
  KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_INPUT_MEMBER)
#undef KEL_AGENT_SM_INPUT_MEMBER
  Vex::Ptr<Ledger::EntityManager> entityManager_;
  Vex::HashMap<Vex::Name, Vex::Ptr<KelSm>> kelSm_;
  Vex::HashMap<Vex::Name, Vex::Ptr<Vex::FileDescriptor>> kernelEntropyFd_;
  bool initialized_ = false;
};

// Hears chips come and go in the status collection. Several keys recorded
// while delivery is deferred fold into one full scan.
class KelAgentSm::VexStatusDir : public InputWatcher<KelAgentSm, Hardware::Kel::AllStatusDir::Notifiee> {
 public:
  using InputWatcher::InputWatcher;
  void notifierIs(const Vex::Ptr<const Vex::PtrInterface>& n) override;
  using InputWatcher::notifierIs;
  void handleNotification(Vex::ActivityConfig* activity) override;
  void onKelStatus(const Vex::Name& name) override;
  void onKelStatus() override;
};

class Agent : public AgentBase::CAgent {
 public:
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  enum AttrId : Vex::AttributeId {
    kelConfigDir_id = 100, kelStatusDir_id, mgmtSecurityConfig_id, mgmtSecurityStatus_id, requestParentDir_id,
    responseParentDir_id, kelAgentSm_id,
  };

  static Vex::Ptr<Agent> AgentIs(const Vex::Name& name);
  explicit Agent(const Vex::Name& name) : CAgent(name) {}
  ~Agent() override;

  Vex::String8 attributeString(Vex::AttributeId id) const override;
  void doMountsComplete(Ledger::MountStatus status, const Vex::Ptr<Ledger::EntityManager>& entityManager) override;
  void doInit() override;

  const Vex::Ptr<Hardware::Kel::AllConfigDir>& kelConfigDir() const { return kelConfigDir_; }
  void kelConfigDirIs(const Vex::Ptr<Hardware::Kel::AllConfigDir>& v) { kelConfigDir_ = v; }
  const Vex::Ptr<Hardware::Kel::AllStatusDir>& kelStatusDir() const { return kelStatusDir_; }
  void kelStatusDirIs(const Vex::Ptr<Hardware::Kel::AllStatusDir>& v) { kelStatusDir_ = v; }
  const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig() const { return mgmtSecurityConfig_; }
  void mgmtSecurityConfigIs(const Vex::Ptr<const Mgmt::Security::Config>& v) { mgmtSecurityConfig_ = v; }
  const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus() const { return mgmtSecurityStatus_; }
  void mgmtSecurityStatusIs(const Vex::Ptr<Mgmt::Security::Status>& v) { mgmtSecurityStatus_ = v; }
  const Vex::Ptr<const Vex::Dir>& requestParentDir() const { return requestParentDir_; }
  void requestParentDirIs(const Vex::Ptr<const Vex::Dir>& v) { requestParentDir_ = v; }
  const Vex::Ptr<Vex::Dir>& responseParentDir() const { return responseParentDir_; }
  void responseParentDirIs(const Vex::Ptr<Vex::Dir>& v) { responseParentDir_ = v; }
  const Vex::Ptr<KelAgentSm>& kelAgentSm() const { return kelAgentSm_; }

  Vex::Ptr<KelAgentSm> kelAgentSmIs(const Vex::Ptr<Vex::ActivityConfig>& activity,
                                    const Vex::Ptr<Hardware::Kel::AllConfigDir>& configDir,
                                    const Vex::Ptr<Hardware::Kel::AllStatusDir>& statusDir,
                                    const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,
                                    const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,
                                    const Vex::Ptr<const Vex::Dir>& requestParentDir,
                                    const Vex::Ptr<Vex::Dir>& responseParentDir,
                                    const Vex::Ptr<Ledger::EntityManager>& entityManager,
                                    const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus);
  Vex::Ptr<KelAgentSm> newKelAgentSm(const Vex::Ptr<Vex::ActivityConfig>& activity,
                                     const Vex::Ptr<Hardware::Kel::AllConfigDir>& configDir,
                                     const Vex::Ptr<Hardware::Kel::AllStatusDir>& statusDir,
                                     const Vex::Ptr<const Mgmt::Security::Config>& mgmtSecurityConfig,
                                     const Vex::Ptr<Mgmt::Security::Status>& mgmtSecurityStatus,
                                     const Vex::Ptr<const Vex::Dir>& requestParentDir,
                                     const Vex::Ptr<Vex::Dir>& responseParentDir,
                                     const Vex::Ptr<Ledger::EntityManager>& entityManager,
                                     const Vex::Ptr<const Redundancy::RedundancyStatus>& redundancyStatus);
  Vex::Ptr<KelAgentSm> kelAgentSmDel();

  // The mount status of the last completion (what an operator sees).
  Ledger::MountStatus lastMountStatus() const { return lastMountStatus_; }
  // The ring trace file name doInit chose, empty when switched off.
  const Vex::String8& ringlogFileName() const { return ringlogFileName_; }

 private:
  Vex::Ptr<Hardware::Kel::AllConfigDir> kelConfigDir_;
  Vex::Ptr<Hardware::Kel::AllStatusDir> kelStatusDir_;
  Vex::Ptr<const Mgmt::Security::Config> mgmtSecurityConfig_;
  Vex::Ptr<Mgmt::Security::Status> mgmtSecurityStatus_;
  Vex::Ptr<const Vex::Dir> requestParentDir_;
  Vex::Ptr<Vex::Dir> responseParentDir_;
  Vex::Ptr<KelAgentSm> kelAgentSm_;
  Ledger::MountStatus lastMountStatus_ = Ledger::mountPending_;
  Vex::String8 ringlogFileName_;
};

// The host's entry point.
Vex::Ptr<Agent> agentFactory(Vex::Name name);

}  // namespace Kel
