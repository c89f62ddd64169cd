// Load-time registration of the chip driver unit's types. Runs before the
// agent unit's (the library lists this unit first), so every type, attribute
// handle and log message exists before the first driver is built.
#include "kel/kel_module.h"

#include "kel/attribute_handles.h"
#include "kel/kel_log.h"
#include "kel/kel_sm.h"

#include <span>

namespace Kel {

namespace {

// The library's type manifest: the twelve type names it defines, each
// NUL-terminated (the last by the literal's own terminator), in a section of
// their own that tools read from the file.
[[gnu::used, gnu::section(".vex.type")]] const char manifest[] =
    "Kel::KelAgentSm\0Kel::Agent\0Kel::KelSm::KelState\0Kel::KelSm::KelCmdState\0"
    "Kel::KelSm::PendingCallsCompoundIndex\0Kel::KelSm::RequestIndex\0Kel::KelSm::ResponseCallback\0"
    "Kel::RequestState\0Kel::DefferedCall\0Kel::RequestDirSm\0Kel::SsoSm\0Kel::KelSm";

// The unit's other type nodes, named at load.
Vex::VexType kelStateType("Kel::KelSm::KelState");
Vex::VexType kelCmdStateType("Kel::KelSm::KelCmdState");
Vex::VexType pendingCallsCompoundIndexType("Kel::KelSm::PendingCallsCompoundIndex");
Vex::VexType requestIndexType("Kel::KelSm::RequestIndex");
Vex::VexType responseCallbackType("Kel::KelSm::ResponseCallback");
Vex::VexType requestStateType("Kel::RequestState");

const char* const defferedCallAttributes[] = {"cmd", "callbackArg", "requestDirName"};
const char* const requestDirSmAttributes[] = {
    "vexFwkActivity", "requestDir", "responseDir", "name",  "doWriteResponse",         "handleRequest",
    "kelRequest",     "initialized", "handleInitialized", "kelSm", "fwkKey", "hasNotificationActiveIs",
    "vexDoZombieReactors"};
const char* const ssoSmAttributes[] = {"vexFwkActivity", "redundancyStatus",        "handleRedundancyStatus",
                                       "kelSm",          "hasNotificationActiveIs", "vexDoZombieReactors"};
#define KEL_SM_ATTR_NAME(attr) #attr,
const char* const kelSmAttributes[] = {KEL_SM_REGISTERED(KEL_SM_ATTR_NAME)};
#undef KEL_SM_ATTR_NAME

}  // namespace

// Defined before the handles and the initialiser below: statics of one unit
// are built in order of definition and destroyed in the reverse.
Vex::VexType DefferedCall::_fwkType("Kel::DefferedCall");
Vex::VexType RequestDirSm::_fwkType("Kel::RequestDirSm");
Vex::VexType SsoSm::_fwkType("Kel::SsoSm");
Vex::VexType KelSm::_fwkType("Kel::KelSm");

namespace {
AttributeHandles handles;

struct TypeRow {
  Vex::VexType& type;
  std::span<const char* const> attributes;
};
}  // namespace

const char* typeManifest() { return manifest; }
std::size_t typeManifestSize() { return sizeof(manifest); }

void kelSmModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  // In registration order: each type is named, then its handles are taken.
  const TypeRow rows[] = {{kelStateType, {}},
                          {kelCmdStateType, {}},
                          {pendingCallsCompoundIndexType, {}},
                          {requestIndexType, {}},
                          {responseCallbackType, {}},
                          {requestStateType, {}},
                          {DefferedCall::_fwkType, defferedCallAttributes},
                          {RequestDirSm::_fwkType, requestDirSmAttributes},
                          {SsoSm::_fwkType, ssoSmAttributes},
                          {KelSm::_fwkType, kelSmAttributes}};
  for (const TypeRow& row : rows) {
    Vex::VexType::typeNodeIs(row.type, row.type.name());
    handles.take(row.type, row.attributes);
  }
  for (const TypeRow& row : rows) Vex::IntrospectionReactor::schemaIs(row.type);
  kelLogCatalogueInit();
}

namespace {
struct ModuleLoad {
  ModuleLoad() { kelSmModuleInit(); }
} moduleLoad;
}  // namespace

}  // namespace Kel
