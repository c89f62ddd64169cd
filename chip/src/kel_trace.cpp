#include "kel/kel_trace.h"

namespace Kel {

Vex::TraceHandle& kelTraceHandle() {
  // A function-local static: the language's once-guard makes racing first
  // calls build one handle.
  static Vex::TraceHandle handle("Kel", false);
  return handle;
}

Vex::String8 traceUnknownName() { return Vex::String8("<unknown>"); }

}  // namespace Kel
