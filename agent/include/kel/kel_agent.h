// Kel::Agent is what the host runs: it mounts the agent's paths, and once the
// mounts are complete builds Kel::KelAgentSm, which keeps one chip driver per
// chip of this supervisor as the chip status collection changes. The agent
// owns the machine. Its setters only store; nobody is told.
#pragma once

#include "kel/kel_agent_sm.h"
#include "ledger/ledger.h"

// The attributes the type registry lists for the agent, in registration
// order. The agent's type lists its base's attributes first, so the id of
// each is the base's attribute count plus its position here and no id of
// the agent's is one of the base's.
#define KEL_AGENT_REGISTERED(X)                                                                         \
  X(doMountsComplete) X(doInit) X(kelConfigDir) X(kelStatusDir) X(mgmtSecurityConfig) X(mgmtSecurityStatus) \
  X(requestParentDir) X(responseParentDir) X(kelAgentSm)

namespace Kel {

class Agent : public AgentBase::CAgent {
 public:
  // The agent's observers; they add nothing to the base's.
  class NotifieeConst : public AgentBase::CAgent::NotifieeConst {};
  class Notifiee : public NotifieeConst {};

  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
#define KEL_AGENT_ATTR_ID(attr) attr##_id,
  enum AttrId : Vex::AttributeId {
    agentAttributesFrom_ = AgentBase::CAgent::attrCount_ - 1,
    KEL_AGENT_REGISTERED(KEL_AGENT_ATTR_ID) attrCount_
  };
#undef KEL_AGENT_ATTR_ID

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

// The agent unit's load-time initialiser; runs after the chip unit's.
void kelAgentModuleInit();

}  // namespace Kel
