// How every fuzzer reports what it found.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

// A broken invariant is the finding: say which, and end as a crash does.
inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
  std::abort();
}

}  // namespace Fuzz
