// Tracing of the Kel library: every record goes to the "Kel" facility with
// the object name "<unknown>", the source unit and the line of its point.
//
// A source file names its unit before its first trace point, e.g.
//   #define KEL_TRACE_UNIT "KelAgent"
// and otherwise belongs to the chip driver's unit "KelSm". A trace point is
// one line; its text is a stream expression, commas allowed:
//   KEL_TRACE(5, "void Kel::KelSm::doCleanup()");
//   KEL_TRACE(9, "handleInitialized: buffer alloc: len: " << len);
#pragma once

#include "vex/trace.h"

#ifndef KEL_TRACE_UNIT
#define KEL_TRACE_UNIT "KelSm"
#endif

namespace Kel {

// The library's trace handle "Kel", built on the first call (once, even when
// first calls race) and destroyed at exit; the same object on every call.
Vex::TraceHandle& kelTraceHandle();

// The object name of every trace record, a new text each time.
Vex::String8 traceUnknownName();

}  // namespace Kel

#define KEL_TRACE(level, ...)                                                            \
  VEX_TRACE_POINT(::Kel::kelTraceHandle(), level, ::Kel::traceUnknownName(), KEL_TRACE_UNIT, \
                  __VA_ARGS__)
