// The entities a discovery machine is built from, and an agent whose entity
// manager already holds them: shared by the agent's and the machine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "driver_inputs.h"
#include "kel/kel_agent.h"

namespace AgentTest {

// Public, so that a case of a table can shape the inputs before a build.
class Discovery : public ::testing::Test {
 public:
  void SetUp() override {
    Cell::cellIdIs(1);
    configDir = Vex::VFPtrInterface::allocate<Hardware::Kel::AllConfigDir>("all");
    statusDir = Vex::VFPtrInterface::allocate<Hardware::Kel::AllStatusDir>("all");
    securityConfig = Vex::VFPtrInterface::allocate<Mgmt::Security::Config>("config");
    securityStatus = Vex::VFPtrInterface::allocate<Mgmt::Security::Status>("status");
    requestDir = Vex::VFPtrInterface::allocate<Vex::Dir>("request");
    responseDir = Vex::VFPtrInterface::allocate<Vex::Dir>("response");
    redundancy = Vex::VFPtrInterface::allocate<Redundancy::RedundancyStatus>("redundancy");
    bus = TestSupport::make<Sim::SimulatedBus>("bus");
    desc = Vex::VFPtrInterface::allocate<Hardware::IlexDesc>("desc", bus);
  }
  void TearDown() override { Cell::cellIdIs(1); }

  void addConfig(const char* name) {
    auto c = configDir->kelConfigIs(name);
    c->ilexDescIs(desc);
    c->maxResponseSizeIs(64);
  }
  void addChip(const char* name) {
    addConfig(name);
    statusDir->kelStatusIs(name);
  }
  // From whatever the members hold now; a member set to null is an absent
  // input, and so are the status directory and the redundancy status when
  // a test says so.
  Vex::Ptr<Kel::KelAgentSm> build(const Vex::Ptr<Vex::ActivityConfig>& activity = nullptr, bool withStatusDir = true,
                                  bool withRedundancy = true) {
    auto sm = Vex::VFPtrInterface::allocate<Kel::KelAgentSm>(
        activity, configDir, withStatusDir ? statusDir : nullptr,
        Vex::Ptr<const Mgmt::Security::Config>(securityConfig.ptr()), securityStatus,
        Vex::Ptr<const Vex::Dir>(requestDir.ptr()), responseDir, nullptr,
        withRedundancy ? Vex::Ptr<const Redundancy::RedundancyStatus>(redundancy.ptr()) : nullptr);
    sm->hasNotificationActiveIs(true);
    return sm;
  }

  // Drivers undo the entropy set-up when they go: never on the real kernel.
  Sim::SimulatedKernel kernel;
  Kernel::ScopedInterface kernelSeam{kernel};
  Vex::Ptr<Hardware::Kel::AllConfigDir> configDir;
  Vex::Ptr<Hardware::Kel::AllStatusDir> statusDir;
  Vex::Ptr<Mgmt::Security::Config> securityConfig;
  Vex::Ptr<Mgmt::Security::Status> securityStatus;
  Vex::Ptr<Vex::Dir> requestDir;
  Vex::Ptr<Vex::Dir> responseDir;
  Vex::Ptr<Redundancy::RedundancyStatus> redundancy;
  // The configurations have no reset output: a driver built here waits for
  // its chip and never uses the bus.
  Vex::Ptr<Sim::SimulatedBus> bus;
  Vex::Ptr<Hardware::IlexDesc> desc;
};

// The ring trace stays off unless a test switches it on.
class AgentStart : public Discovery {
 protected:
  void SetUp() override {
    Discovery::SetUp();
    unsetenv("RINGLOG_DISABLE");
    unsetenv("RINGLOGDIR");
    setenv("RINGLOG_DISABLE", "", 1);
    em = Vex::VFPtrInterface::allocate<Ledger::EntityManager>("test");
    em->entityIs("hardware/kel/config/all", configDir);
    em->entityIs(Cell::path("hardware/kel/status/all", 0), statusDir);
    em->entityIs("mgmt/security/config", securityConfig);
    em->entityIs(Cell::path("mgmt/security/status", 0), securityStatus);
    em->entityIs("hardware/kel/request", requestDir);
    em->entityIs("hardware/kel/response", responseDir);
    agent = Kel::agentFactory("Kel");
    agent->entityManagerIs(em);
    agent->redundancyStatusIs(redundancy);
  }
  void TearDown() override {
    agent = nullptr;
    unsetenv("RINGLOG_DISABLE");
    Discovery::TearDown();
  }
  // The host's start-up: the agent mounts its paths, and the completion
  // reaches it from the loop.
  void start() {
    agent->doInit();
    Vex::activityManager()->runUntilIdle();
  }
  Vex::Ptr<Ledger::EntityManager> em;
  Vex::Ptr<Kel::Agent> agent;
};

}  // namespace AgentTest
