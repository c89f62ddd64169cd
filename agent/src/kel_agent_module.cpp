// Load-time registration of the agent unit's two types; after the chip unit.
#include <vector>

#include "kel/kel_agent.h"
#include "kel/kel_module.h"

namespace Kel {

namespace {
std::vector<Vex::Ptr<Vex::VexAttr>>& handles() {
  static auto* h = new std::vector<Vex::Ptr<Vex::VexAttr>>();
  return *h;
}
}  // namespace

void kelAgentModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  kelSmModuleInit();
  Vex::VexType::typeNodeIs(KelAgentSm::_fwkType, "Kel::KelAgentSm");
  for (const char* a : {"vexFwkActivity", "configDir", "statusDir", "mgmtSecurityConfig", "mgmtSecurityStatus",
                        "requestParentDir", "responseParentDir", "entityManager", "redundancyStatus", "kelSm",
                        "handleStatusDirChange", "kernelEntropyFd", "doChipAddition", "doScanForChipAdditions",
                        "doScanForChipRemovals", "doCleanup", "initialized", "handleInitialized",
                        "hasNotificationActiveIs", "vexDoZombieReactors"})
    handles().push_back(Vex::VexAttr::attr(&KelAgentSm::_fwkType, a));
  Vex::VexType::typeNodeIs(Agent::_fwkType, "Kel::Agent");
  for (const char* a : {"doMountsComplete", "doInit", "kelConfigDir", "kelStatusDir", "mgmtSecurityConfig",
                        "mgmtSecurityStatus", "requestParentDir", "responseParentDir", "kelAgentSm"})
    handles().push_back(Vex::VexAttr::attr(&Agent::_fwkType, a));
  Vex::IntrospectionReactor::schemaIs(KelAgentSm::_fwkType);
  Vex::IntrospectionReactor::schemaIs(Agent::_fwkType);
}

// Built before the initialiser below; the chip unit's statics come first in
// the library, so its initialiser has run by then.
Vex::VexType KelAgentSm::_fwkType("Kel::KelAgentSm");
Vex::VexType Agent::_fwkType("Kel::Agent");

namespace {
struct ModuleLoad {
  ModuleLoad() { kelAgentModuleInit(); }
} moduleLoad;
}  // namespace

}  // namespace Kel
