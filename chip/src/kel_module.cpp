// Load-time registration of the chip driver's types. Runs before the agent
// unit's (the library lists this unit first), so every type, attribute handle
// and log message exists before the first driver is built.
#include "kel/kel_log.h"
#include "kel/kel_module.h"
#include "kel/kel_sm.h"

#include <memory>
#include <vector>

namespace Kel {

namespace {

// The library's type manifest: the twelve type names it defines, each
// NUL-terminated, in a section of their own that tools read from the file.
#define KEL_TYPE_MANIFEST                                                                              \
  "Kel::KelAgentSm\0Kel::Agent\0Kel::KelSm::KelState\0Kel::KelSm::KelCmdState\0"                           \
  "Kel::KelSm::PendingCallsCompoundIndex\0Kel::KelSm::RequestIndex\0Kel::KelSm::ResponseCallback\0"          \
  "Kel::RequestState\0Kel::DefferedCall\0Kel::RequestDirSm\0Kel::SsoSm\0Kel::KelSm\0"
[[gnu::used, gnu::section(".vex.type")]] const char manifest[] = KEL_TYPE_MANIFEST;

Vex::VexType& valueType(const char* name) {
  static std::vector<std::unique_ptr<Vex::VexType>> types;
  types.push_back(std::make_unique<Vex::VexType>(name));
  return *types.back();
}

#define KEL_SM_ATTR_NAME(attr) #attr,
const char* const kelSmAttributes[] = {KEL_SM_REGISTERED(KEL_SM_ATTR_NAME)};
#undef KEL_SM_ATTR_NAME

std::vector<Vex::Ptr<Vex::VexAttr>>& handles() {
  static auto* h = new std::vector<Vex::Ptr<Vex::VexAttr>>();
  return *h;
}

}  // namespace

const char* typeManifest() { return manifest; }
std::size_t typeManifestSize() { return sizeof(manifest) - 1; }

void kelSmModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* name : {"Kel::KelSm::KelState", "Kel::KelSm::KelCmdState", "Kel::KelSm::PendingCallsCompoundIndex",
                           "Kel::KelSm::RequestIndex", "Kel::KelSm::ResponseCallback", "Kel::RequestState",
                           "Kel::DefferedCall", "Kel::RequestDirSm", "Kel::SsoSm"})
    valueType(name);
  Vex::VexType::typeNodeIs(KelSm::_fwkType, "Kel::KelSm");
  for (const char* a : kelSmAttributes) handles().push_back(Vex::VexAttr::attr(&KelSm::_fwkType, a));
  Vex::IntrospectionReactor::schemaIs(KelSm::_fwkType);
  kelLogCatalogueInit();
}



// The type node is defined here so that it is built before the unit's
// initialiser runs: statics of one unit are built in order of definition.
Vex::VexType KelSm::_fwkType("Kel::KelSm");

namespace {
struct ModuleLoad {
  ModuleLoad() { kelSmModuleInit(); }
} moduleLoad;
}  // namespace

}  // namespace Kel
