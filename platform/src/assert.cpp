/*
 * Reports a failed assertion on stderr, then aborts the process, so control never returns to the
 * caller.
 */
#include "vex/assert.h"

#include <cstdio>
#include <cstdlib>

namespace Vex {

void assertionFailed(const char* text, const char* file, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, text);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Vex
