// Tracing of the chip driver's unit: every record goes to the "Kel" facility
// through the unit's own handle, with the object name "<unknown>", the
// source unit "KelSm" and the line of its point. The agent unit has a handle
// of its own (kel_agent_trace.h); both share the facility, so one VEX_TRACE
// setting switches both.
//
// A trace point is one line; its text is a stream expression, commas allowed:
//   KEL_TRACE(5, "void Kel::KelSm::doCleanup()");
//   KEL_TRACE(9, "handleInitialized: buffer alloc: len: " << len);
#pragma once

#include "vex/trace.h"

namespace Kel {

// The unit's trace handle "Kel", built on the first call (once, even when
// first calls race) and destroyed at exit; the same object on every call.
Vex::TraceHandle& kelTraceHandle();

// The object name of every trace record, a new text each time.
Vex::String8 traceUnknownName();

}  // namespace Kel

// Each point keeps the handle it got the first time, so that a point whose
// level is off costs a look at two switches and no call.
#define KEL_TRACE(level, ...)                                                                              \
  do {                                                                                                     \
    static ::Vex::TraceHandle& kelTraceHandle_ = ::Kel::kelTraceHandle();                                 \
    VEX_TRACE_POINT(kelTraceHandle_, level, ::Kel::traceUnknownName(), "KelSm", __VA_ARGS__);             \
  } while (false)
