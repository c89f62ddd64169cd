// Tracing of the agent unit: as the chip driver's unit (kel_trace.h), through
// the unit's own handle on the shared "Kel" facility, with the source unit
// "KelAgent".
#pragma once

#include "vex/trace.h"

namespace Kel::KelAgent {

// The unit's trace handle "Kel", built on the first call and destroyed at
// exit; the same object on every call.
Vex::TraceHandle& kelTraceHandle();

// The object name of every trace record, a new text each time.
Vex::String8 traceUnknownName();

}  // namespace Kel::KelAgent

#define KEL_AGENT_TRACE(level, ...)                                                                     \
  VEX_TRACE_POINT(::Kel::KelAgent::kelTraceHandle(), level, ::Kel::KelAgent::traceUnknownName(), "KelAgent", \
                  __VA_ARGS__)
