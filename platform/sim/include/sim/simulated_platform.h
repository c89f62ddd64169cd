// The simulated platform an agent runs on when there is no real one: a state
// database holding the entities the agent mounts, one simulated chip on its
// own simulated bus per configured chip, the chip's reset line, the
// management security entities, the redundancy status, and the simulated
// kernel in place of the real one for as long as the platform exists.
//
// Paths, as the agent mounts them (cell paths through Cell::path(p, 0)); the
// agent reaches each only once it has mounted it with its type, and writes
// those marked "written" (the chip status entries, the management security
// status, the response folders), for which it needs a write mount of the
// path or of a folder above it:
//   hardware/kel/config                   Vex::Dir (holds "all")
//   cell/<n>/hardware/kel/status          Vex::Dir (holds "all")         written
//   hardware/kel/config/all               Hardware::Kel::AllConfigDir
//   cell/<n>/hardware/kel/status/all      Hardware::Kel::AllStatusDir    written
//   mgmt/security/config                  Mgmt::Security::Config
//   cell/<n>/mgmt/security/status         Mgmt::Security::Status         written
//   hardware/kel/request                  Vex::Dir
//   hardware/kel/response                 Vex::Dir                       written
//   cell/<n>/hardware/pciDeviceStatusDir  Hardware::PciDeviceStatusDir
// The summary and the JSON name every path the agent left unmounted and every
// written path it mounted without write, so a run shows a mount gone wrong.
// Clients of the chip's authM service, when asked for, file their request
// and response directories under hardware/kel/request and
// hardware/kel/response once the run starts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware/kel.h"
#include "kernel/kernel.h"
#include "ledger/ledger.h"
#include "mgmt/security.h"
#include "redundancy/redundancy.h"
#include "sim/simulated_bus.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_client.h"
#include "sim/simulated_kernel.h"

namespace Sim {

// How the chip's reset line reaches the chip.
enum class ResetLine : U8 {
  gpo_,        // a FRU output whose hardware is there (the chip counts as present)
  absentGpo_,  // a FRU output that reports its hardware absent
  pinOnly_,    // no FRU output; only the GPIO pin configuration
};

// One chip's configuration entity values and the chip behind it.
struct ChipConfig {
  U32 rngBytes = 32;
  U32 m2InfoBytes = 32;
  U32 authMBytes = 32;
  U32 maxResponseSize = 64;
  U32 maxRngVerifyFail = 3;
  U32 maxConsecutiveResets = 3;
  U32 maxInitialConsecutiveResets = 3;
  double resetWait = 0.5;       // seconds
  U32 cmdCompletionPoll = 1000;  // microseconds
  double cmdTimeout = 1.0;      // seconds
  bool dedicatedSmbus = true;   // written into the chip's status entry
  bool authMCapable = true;     // written into the chip's status entry
  ResetLine resetLine = ResetLine::gpo_;

  // The chip model, its version text among it. Each chip's secret is this
  // one followed by ":" and the chip's name, so that no two chips answer
  // alike.
  ChipSettings chip;
  std::vector<Fault> faults;         // the chip's fault script
  std::vector<U8> invalidCommands;   // codes the chip answers with invalid command
  bool chipAbsent = false;           // the chip fails every transaction
};

struct PlatformSettings {
  Vex::String8 sysname = "sim";
  std::vector<Vex::Name> chips{"FixedSystem"};
  U32 cellId = 1;
  // Every chip's configuration, unless chipConfigs has one for it.
  ChipConfig chipConfig;
  std::map<Vex::Name, ChipConfig> chipConfigs;

  bool entropySourceHardware = false;  // the management security switch
  // The version text the management security status holds at start (empty:
  // none, so the agent reads it from the chip).
  Vex::String8 securityChipVersion;
  U32 redundancyProtocol = Redundancy::protocolNone_;
  U32 redundancyMode = Redundancy::modeActive_;

  // Clients of the request service, "client0" onward, each with its own
  // request and response directories; client i posts with seed client.seed + i.
  U32 clients = 0;
  ClientSettings client;

  BusSettings bus;
  // Install the simulated kernel for the platform's lifetime.
  bool simulatedKernel = true;

  const ChipConfig& configFor(const Vex::Name& chip) const;
};

class SimulatedPlatform {
 public:
  explicit SimulatedPlatform(PlatformSettings settings = {});
  ~SimulatedPlatform();
  SimulatedPlatform(const SimulatedPlatform&) = delete;
  SimulatedPlatform& operator=(const SimulatedPlatform&) = delete;

  const PlatformSettings& settings() const { return settings_; }

  Vex::Ptr<Ledger::EntityManager> entityManager() const { return entityManager_; }
  Vex::Ptr<Redundancy::RedundancyStatus> redundancyStatus() const { return redundancyStatus_; }
  Vex::Ptr<Hardware::Kel::AllConfigDir> configDir() const { return configDir_; }
  Vex::Ptr<Hardware::Kel::AllStatusDir> statusDir() const { return statusDir_; }
  Vex::Ptr<Mgmt::Security::Config> securityConfig() const { return securityConfig_; }
  Vex::Ptr<Mgmt::Security::Status> securityStatus() const { return securityStatus_; }
  Vex::Ptr<Vex::Dir> requestParentDir() const { return requestParentDir_; }
  Vex::Ptr<Vex::Dir> responseParentDir() const { return responseParentDir_; }
  // Null when the settings asked for no simulated kernel.
  SimulatedKernel* kernel() const { return kernel_.get(); }

  // Adds the chip's status entry, which makes an agent build a driver for it.
  // The first time a name is added its configuration, bus and chip are made
  // (from `config`, or from the settings); later additions reuse them, as the
  // same chip coming back. The entry is complete before anyone hears of it:
  // observers that take deferred delivery hear of it from the loop. False
  // when the entry is already there.
  bool addChip(const Vex::Name& name);
  bool addChip(const Vex::Name& name, const ChipConfig& config);
  // Removes the chip's status entry (the agent removes its driver); the
  // configuration, bus and chip stay. False when there was no entry.
  bool removeChip(const Vex::Name& name);
  bool hasChip(const Vex::Name& name) const;

  // Every chip that was ever added, in name order.
  std::vector<Vex::Name> chipNames() const;
  // Null for a chip that was never added.
  SimulatedBus* bus(const Vex::Name& name) const;
  SimulatedChip* chip(const Vex::Name& name) const;
  Vex::Ptr<Hardware::Kel::KelConfig> chipConfig(const Vex::Name& name) const;
  Vex::Ptr<Hardware::Kel::KelStatus> chipStatus(const Vex::Name& name) const;

  // Every client's directories are filed and its first request posted.
  void startClients();
  const std::vector<std::unique_ptr<SimulatedClient>>& clients() const { return clients_; }
  // Whether `answer` is what one of the chips answers to an authM request
  // of these bytes and this argument, in the answer length its
  // configuration gives.
  bool authAnswerMatches(const std::vector<U8>& request, std::optional<U8> argument,
                         const std::vector<U8>& answer) const;

  // The paths above that no mount holds, and those the agent writes that are
  // mounted without a write mount of them or of a folder above them; in the
  // order above.
  std::vector<Vex::String8> notMounted() const;
  std::vector<Vex::String8> notMountedForWrite() const;

  // What the simulated kernel shows of the entropy feeder at one moment:
  // the target of "/dev/entropy" (empty without the link), the wake-up
  // thresholds, the pool, and the numbers and bits the add-entropy calls
  // handed over since the platform was made.
  struct KernelFigures {
    std::string entropyLink;
    int readWakeupThreshold = 0;
    int writeWakeupThreshold = 0;
    U32 poolSize = 0;
    U32 poolLevel = 0;
    U64 numbersAdded = 0;
    U64 bitsCredited = 0;
  };
  // None without a simulated kernel.
  std::optional<KernelFigures> kernelFigures() const;

  // Every chip status entity's fields, the bus counters, the management
  // security status and configuration, the redundancy status, the kernel's
  // figures, what each client saw and the mount gaps above: as text for
  // people, and as one JSON object. `atEndOfRun` are the kernel's figures
  // taken while the agent still ran, shown before those of now.
  Vex::String8 summary(const std::optional<KernelFigures>& atEndOfRun = std::nullopt) const;
  Vex::String8 json(const std::optional<KernelFigures>& atEndOfRun = std::nullopt) const;

 private:
  struct ChipParts {
    Vex::Ptr<SimulatedBus> bus;
    Vex::Ptr<Hardware::Kel::KelConfig> config;
    ChipConfig values;
  };
  const ChipParts& partsFor(const Vex::Name& name, const ChipConfig& config);
  void place(const Vex::String8& path, const Vex::Ptr<Vex::Entity>& entity, bool written);

  // The paths the platform placed an entity at, and whether the agent writes it.
  struct Placed {
    Vex::String8 path;
    bool written;
  };
  std::vector<Placed> placed_;

  PlatformSettings settings_;
  U32 previousCellId_;
  std::unique_ptr<SimulatedKernel> kernel_;
  Kernel::Interface* previousKernel_ = nullptr;

  Vex::Ptr<Ledger::EntityManager> entityManager_;
  Vex::Ptr<Vex::Dir> configParentDir_;
  Vex::Ptr<Vex::Dir> statusParentDir_;
  Vex::Ptr<Hardware::Kel::AllConfigDir> configDir_;
  Vex::Ptr<Hardware::Kel::AllStatusDir> statusDir_;
  Vex::Ptr<Mgmt::Security::Config> securityConfig_;
  Vex::Ptr<Mgmt::Security::Status> securityStatus_;
  Vex::Ptr<Vex::Dir> requestParentDir_;
  Vex::Ptr<Vex::Dir> responseParentDir_;
  Vex::Ptr<Hardware::PciDeviceStatusDir> pciDeviceStatusDir_;
  Vex::Ptr<Redundancy::RedundancyStatus> redundancyStatus_;
  std::map<Vex::Name, ChipParts> chips_;
  std::vector<std::unique_ptr<SimulatedClient>> clients_;
};

// A byte string as the text of a JSON string: well-formed UTF-8 as is, and
// each byte that is not part of it as the code point of the same number, so
// that any bytes make valid JSON and none is lost.
std::string jsonText(const Vex::String8& s);
// A quoted text for people: printable ASCII as is, the rest escaped C-style.
std::string quotedText(const Vex::String8& s);

}  // namespace Sim
