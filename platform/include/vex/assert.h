// Internal invariants that hold in every build: a broken one is a fault of
// the program, not of its input, so the process reports it and ends (an
// agent host restarts it) rather than going on in a state nobody designed.
#pragma once

namespace Vex {
[[noreturn]] void assertionFailed(const char* text, const char* file, int line, const char* function);
}  // namespace Vex

#define VEX_ASSERT(condition, text) \
  ((condition) ? (void)0 : ::Vex::assertionFailed(text, __FILE__, __LINE__, __func__))
