// What the campaign runs: the simulated platform with its chips, kernel and
// entities, and the agent built by its exported factory and started with
// doInit, in virtual time, without the ring trace and with SIMULATION_VMID
// unset (a machine with chip hardware: reset pulses, numbers handed to the
// pool). The world knows the chips by index: this supervisor's two, then one
// of another supervisor that gets no driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kel/kel_agent.h"
#include "log_tally.h"
#include "manual_time.h"
#include "scoped_env.h"
#include "sim/simulated_platform.h"

namespace Campaign {

class World {
 public:
  static constexpr std::size_t chipCount = 3;
  static constexpr std::size_t servedChipCount = 2;  // the first two
  static constexpr std::size_t foreignChip = 2;
  static const Vex::Name& chipName(std::size_t chip);
  // Every chip's answer length and random-number length.
  static constexpr std::size_t answerBytes = 32;
  static constexpr std::size_t numberBytes = 32;

  explicit World(std::uint64_t seed);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Sim::SimulatedPlatform& platform() { return platform_; }
  Sim::SimulatedKernel& kernel() { return *platform_.kernel(); }
  Sim::SimulatedChip& chip(std::size_t c) { return *chips_[c]; }
  const LogTally& logs() const { return logs_; }

  // The chip's driver; valid until the next step, and never kept.
  Kel::KelSm* driver(std::size_t chip) const;
  // Chip commands started on every chip's bus, and transactions.
  std::uint64_t commands() const;
  std::uint64_t transactions() const;

  bool chipPresent(std::size_t chip) const { return platform_.hasChip(chipName(chip)); }
  void chipIs(std::size_t chip, bool present);
  bool standby() const;
  void standbyIs(bool on);
  bool entropySwitch() const { return platform_.securityConfig()->entropySourceHardware(); }
  void entropySwitchIs(bool on) { platform_.securityConfig()->entropySourceHardwareIs(on); }
  // The management security status's entropySourceHardwareEnabled.
  bool feederOn() const { return platform_.securityStatus()->entropySourceHardwareEnabled(); }
  // The pool loses what it lost since the last call.
  void drain();
  // Releases the agent, as its host does at the end.
  void release() { agent_ = nullptr; }

 private:
  TestSupport::ScopedEnv ringTraceOff_;
  TestSupport::ScopedEnv simulationVmid_;
  TestSupport::ManualTime time_;
  LogTally logs_;
  Sim::SimulatedPlatform platform_;
  std::vector<Sim::SimulatedChip*> chips_;  // the platform keeps each chip for its lifetime
  Vex::Ptr<Kel::Agent> agent_;
  double drainedTo_;
};

}  // namespace Campaign
