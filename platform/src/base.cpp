/*
 * Holds small helpers: throwers for range and name-in-use errors, printf-style formatting into
 * String8, one-line escaping and environment lookup.
 */
#include "vex/base.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Vex {

void throwRangeException(const String8& text) { throw RangeException(text.str()); }

void throwNameInUseException(const String8& text) { throw NameInUseException(text.str()); }

String8 format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Measuring uses up a va_list, so it runs on a copy and leaves ap for the writing pass.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The extra byte takes vsnprintf's terminating NUL; the later resize drops it.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(ap);
  return String8(std::move(out));
}

void appendOneLine(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
}

namespace System {
String8 getenv(const char* name) {
  const char* v = std::getenv(name);
  return String8(v ? v : "");
}
}  // namespace System

}  // namespace Vex
