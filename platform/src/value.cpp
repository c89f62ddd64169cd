/*
 * Converts strings and 64-bit integers to and from text. The readers take the position by
 * reference, skip leading blanks and move past what they consumed, so calls can follow one another
 * along one text; malformed input ends in a range exception. Both integer readers share one parser
 * for sign, base and digits, then apply their own range. The string writer emits only escapes that
 * the string reader accepts.
 */
#include "vex/value.h"

#include <cinttypes>
#include <limits>

namespace Vex {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an optional sign and the digits of an integer, shared by the signed
// and the unsigned reader. More than 64 bits of magnitude is refused here;
// the range of each type is the caller's check.
struct Magnitude {
  bool negative = false;
  U64 value = 0;
};

// Works on a copy, p, and commits it to pos at the end, so a failure moves pos past the leading
// blanks at most.
Magnitude readMagnitude(const char*& pos, const char* end) {
  skipBlanks(pos, end);
  Magnitude m;
  const char* p = pos;
  if (p != end && (*p == '+' || *p == '-')) {
    m.negative = *p == '-';
    ++p;
  }
  unsigned base = 10;
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  const char* digits = p;
  while (p != end) {
    int d = base == 16 ? hexDigit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
    if (d < 0) break;
    const U64 limit = std::numeric_limits<U64>::max();
    // Tested before multiplying, so the product cannot wrap. With value 1844674407370955161 in
    // base 10, digit 5 is accepted and gives the U64 maximum; digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (m.value > (limit - static_cast<U64>(d)) / base) {
      throwRangeException("integer out of range");
    }
    m.value = m.value * base + static_cast<U64>(d);
    ++p;
  }
  // Catches a lone sign, and also 0x without digits, which would otherwise read as zero.
  if (p == digits) {
    throwRangeException(base == 16 ? "expected hex digits after 0x" : "expected an integer");
  }
  pos = p;
  return m;
}

}  // namespace

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void skipBlanks(const char*& pos, const char* end) {
  while (pos != end && isBlank(*pos)) ++pos;
}

String8 sequenceToValue(const char*& pos, const char* end, String8*) {
  skipBlanks(pos, end);
  if (pos == end || (*pos != '\'' && *pos != '"')) {
    throwRangeException("expected a quoted string");
  }
  const char quote = *pos;
  const char* p = pos + 1;
  std::string out;
  for (;;) {
    if (p == end) throwRangeException("unterminated string");
    char c = *p++;
    if (c == quote) break;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (p == end) throwRangeException("unterminated string");
    char e = *p++;
    switch (e) {
      case '\\': out.push_back('\\'); break;
      case '\'': out.push_back('\''); break;
      case '"': out.push_back('"'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        // Exactly two hex digits are taken: \x41 gives 4 * 16 + 1 = 65, and a third digit is
        // ordinary text.
        if (end - p < 2 || hexDigit(p[0]) < 0 || hexDigit(p[1]) < 0) {
          throwRangeException("bad \\x escape in string");
        }
        out.push_back(static_cast<char>(hexDigit(p[0]) * 16 + hexDigit(p[1])));
        p += 2;
        break;
      }
      default:
        throwRangeException("bad escape in string");
    }
  }
  pos = p;
  return String8(std::move(out));
}

S64 sequenceToValue(const char*& pos, const char* end, S64*) {
  const char* start = pos;
  Magnitude m = readMagnitude(pos, end);
  const U64 maxPositive = static_cast<U64>(std::numeric_limits<S64>::max());
  if (m.negative) {
    // The negative side reaches one further: magnitude 9223372036854775808 is the S64 minimum.
    if (m.value > maxPositive + 1) {
      pos = start;
      throwRangeException("integer out of range");
    }
    // Two's complement negation of the magnitude; exact for the minimum too.
    return static_cast<S64>(~m.value + 1);
  }
  if (m.value > maxPositive) {
    pos = start;
    throwRangeException("integer out of range");
  }
  return static_cast<S64>(m.value);
}

U64 sequenceToValue(const char*& pos, const char* end, U64*) {
  const char* start = pos;
  Magnitude m = readMagnitude(pos, end);
  // A minus sign is tolerated on zero, so -0 reads as 0.
  if (m.negative && m.value != 0) {
    pos = start;
    throwRangeException("negative value for an unsigned integer");
  }
  return m.value;
}

void needString(const char*& pos, const char* end, const char* pattern) {
  for (const char* q = pattern; *q; ++q) {
    // A space in the pattern matches any run of blanks, including none; other characters must
    // match exactly.
    if (*q == ' ') {
      skipBlanks(pos, end);
      continue;
    }
    if (pos == end) {
      throwRangeException(format("expected \"%s\" but found the end of the text", pattern));
    }
    if (*pos != *q) {
      throwRangeException(format("expected \"%s\" but found '%c'", pattern, *pos));
    }
    ++pos;
  }
}

void rethrowFromDeserializeAttr(const RangeException& e, const String8& attrName) {
  throw RangeException("error deserializing attribute " + attrName.str() + ": " + e.what());
}

void throwDeserializeJunk(long long column, const String8& text) {
  throwRangeException(format("junk at column %lld deserializing %s", column, text.c_str()));
}

String8 valueToStrep(const String8& s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  for (char c : s.str()) {
    // Where char is signed, bytes from 0x80 up are negative and would index outside the hex table;
    // as unsigned, 0xE9 becomes \xe9.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // A double quote passes unchanged, because the output is delimited by single quotes.
        if (u < 0x20 || u >= 0x7F) {
          static const char hex[] = "0123456789abcdef";
          out += "\\x";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('\'');
  return String8(std::move(out));
}

String8 valueToStrep(S64 v) { return format("%" PRId64, v); }

String8 valueToStrep(U64 v) { return format("%" PRIu64, v); }

}  // namespace Vex
