// Load-time registration of the agent unit's two types; after the chip unit.
#include "kel/attribute_handles.h"
#include "kel/kel_agent.h"
#include "kel/kel_module.h"

namespace Kel {

// Built before the handles and the initialiser below (statics of one unit
// are built in order of definition); the chip unit's statics come first in
// the library, so its initialiser has run by then.
Vex::VexType KelAgentSm::_fwkType("Kel::KelAgentSm");
// The agent's type starts with its base's attributes, in the base's order.
Vex::VexType Agent::_fwkType("Kel::Agent", {"entityManager", "redundancyStatus"});

namespace {

#define KEL_AGENT_ATTR_NAME(attr) #attr,
const char* const kelAgentSmAttributes[] = {KEL_AGENT_SM_REGISTERED(KEL_AGENT_ATTR_NAME)};
const char* const agentAttributes[] = {KEL_AGENT_REGISTERED(KEL_AGENT_ATTR_NAME)};
#undef KEL_AGENT_ATTR_NAME

AttributeHandles handles;

}  // namespace

void kelAgentModuleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  kelSmModuleInit();
  Vex::VexType::typeNodeIs(KelAgentSm::_fwkType, "Kel::KelAgentSm");
  handles.take(KelAgentSm::_fwkType, kelAgentSmAttributes);
  Vex::VexType::typeNodeIs(Agent::_fwkType, "Kel::Agent");
  handles.take(Agent::_fwkType, agentAttributes);
  Vex::IntrospectionReactor::schemaIs(KelAgentSm::_fwkType);
  Vex::IntrospectionReactor::schemaIs(Agent::_fwkType);
}

namespace {
struct ModuleLoad {
  ModuleLoad() { kelAgentModuleInit(); }
} moduleLoad;
}  // namespace

}  // namespace Kel
