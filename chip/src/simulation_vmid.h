// SIMULATION_VMID marks a machine without real chip hardware. Set at all,
// even to nothing: the chip counts as present and the kernel's entropy
// interface is left alone. Set to a non-empty value: no reset line is pulsed
// either. Read afresh on every question, as the environment may change.
#pragma once

namespace Kel {

enum class SimulationVmid { absent_, empty_, nonEmpty_ };

SimulationVmid simulationVmid();

inline bool simulatedMachine() { return simulationVmid() != SimulationVmid::absent_; }
inline bool simulatedWithoutResetLine() { return simulationVmid() == SimulationVmid::nonEmpty_; }

}  // namespace Kel
