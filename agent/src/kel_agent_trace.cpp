#include "kel/kel_agent_trace.h"

namespace Kel::KelAgent {

Vex::TraceHandle& kelTraceHandle() {
  // A function-local static: the language's once-guard makes racing first
  // calls build one handle.
  static Vex::TraceHandle handle("Kel", false);
  return handle;
}

Vex::String8 traceUnknownName() { return Vex::String8("<unknown>"); }

}  // namespace Kel::KelAgent
