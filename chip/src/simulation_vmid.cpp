/*
 * Tells an unset SIMULATION_VMID from an empty one by getenv's null result.
 */
#include "simulation_vmid.h"

#include <cstdlib>

namespace Kel {

SimulationVmid simulationVmid() {
  const char* value = std::getenv("SIMULATION_VMID");
  if (!value) return SimulationVmid::absent_;
  return *value ? SimulationVmid::nonEmpty_ : SimulationVmid::empty_;
}

}  // namespace Kel
