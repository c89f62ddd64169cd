#include "world.h"

namespace Campaign {

namespace {

// Bits a second the pool loses: about thirty numbers a second to make up.
constexpr double drainBitsPerSecond = 30 * 256.0;
// Each phase of a reset pulse. Faults come often, and with the default half
// second the drivers would spend most of the run resetting.
constexpr double resetWait = 0.05;
// The simulated kernel keeps this many of each kind of record: enough for
// what a step does, and reached early, so that the heap shows no growth of
// its own.
constexpr std::size_t kernelRecords = 128;

Sim::PlatformSettings settingsFor(std::uint64_t seed) {
  Sim::PlatformSettings s;
  s.chips.clear();
  for (std::size_t c = 0; c < World::chipCount; ++c) s.chips.push_back(World::chipName(c));
  s.cellId = 1;
  s.entropySourceHardware = true;
  // Standby follows the mode alone once the protocol is the one that has it.
  s.redundancyProtocol = Redundancy::protocolSso_;
  s.redundancyMode = Redundancy::modeActive_;
  // The wire logs are not needed, only bounded.
  s.bus.maxLogEntries = 16;
  for (std::size_t c = 0; c < World::chipCount; ++c) {
    Sim::ChipConfig config;
    config.rngBytes = World::numberBytes;
    config.authMBytes = World::answerBytes;
    config.resetWait = resetWait;
    // Short execution times, so that a run of many commands takes few
    // polls: a random number is ready at the first status read, an answer
    // after one busy read.
    config.chip.executionTime = {{Sim::ChipCmd::versionInfo, 0.0005},
                                 {Sim::ChipCmd::genRandomNumber, 0.0005},
                                 {Sim::ChipCmd::authM, 0.0015}};
    config.chip.randomBytes = World::numberBytes;
    config.chip.authAnswerBytes = World::answerBytes;
    // Chips have generators of their own: no two give the same numbers.
    config.chip.randomSeed = seed * World::chipCount + c + 1;
    s.chipConfigs[World::chipName(c)] = config;
  }
  return s;
}

}  // namespace

const Vex::Name& World::chipName(std::size_t chip) {
  static const Vex::Name names[chipCount] = {Vex::Name("FixedSystem"), Vex::Name("Supervisor1"),
                                             Vex::Name("Supervisor2")};
  return names[chip];
}

World::World(std::uint64_t seed)
    : ringTraceOff_("RINGLOG_DISABLE", std::string()),
      simulationVmid_("SIMULATION_VMID", std::nullopt),
      platform_(settingsFor(seed)),
      drainedTo_(Vex::now()) {
  kernel().drainRateIs(drainBitsPerSecond);
  kernel().recordLimitIs(kernelRecords);
  for (std::size_t c = 0; c < chipCount; ++c) chips_.push_back(platform_.chip(chipName(c)));
  agent_ = Kel::agentFactory("Kel");
  agent_->entityManagerIs(platform_.entityManager());
  agent_->redundancyStatusIs(platform_.redundancyStatus());
  agent_->doInit();
}

World::~World() { release(); }

Kel::KelSm* World::driver(std::size_t chip) const {
  if (!agent_ || !agent_->kelAgentSm()) return nullptr;
  return agent_->kelAgentSm()->kelSm(chipName(chip)).ptr();
}

std::uint64_t World::commands() const {
  std::uint64_t n = 0;
  for (const Sim::SimulatedChip* chip : chips_) n += chip->commandsStarted();
  return n;
}

std::uint64_t World::transactions() const {
  std::uint64_t n = 0;
  for (std::size_t c = 0; c < chipCount; ++c) n += platform_.bus(chipName(c))->counters().started;
  return n;
}

void World::chipIs(std::size_t chip, bool present) {
  if (present) {
    platform_.addChip(chipName(chip));
  } else {
    platform_.removeChip(chipName(chip));
  }
}

bool World::standby() const {
  const Redundancy::RedundancyStatus& r = *platform_.redundancyStatus();
  return r.protocol() == Redundancy::protocolSso_ && r.mode() != Redundancy::modeActive_;
}

void World::standbyIs(bool on) {
  platform_.redundancyStatus()->modeIs(on ? Redundancy::modeStandbyWarm_ : Redundancy::modeActive_);
}

void World::drain() {
  kernel().advance(Vex::now() - drainedTo_);
  drainedTo_ = Vex::now();
}

}  // namespace Campaign
