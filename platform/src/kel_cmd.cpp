/*
 * Converts command codes and request indexes to and from text. Named commands print by name and
 * other codes as "KelCmd(n)", and KelCmdInstance reads both forms back. sequenceToValue parses
 * from a cursor, taking quoted text as a name and anything else as a number. Bad input ends in a
 * RangeException.
 */
#include "kel_api/kel_cmd.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "vex/value.h"

namespace Kel {

namespace {

constexpr std::string_view kNumberPrefix = "KelCmd(";

// A number is taken as a command code when it fits 32 bits either as a
// signed or as an unsigned number, which covers every number that
// stringValue prints.
bool fitsCode(Vex::S64 n) {
  // Both -1 and 4294967295 pass and become the same 32-bit code; 4294967296 does not.
  return n >= std::numeric_limits<Vex::S32>::min() && n <= static_cast<Vex::S64>(std::numeric_limits<Vex::U32>::max());
}

[[noreturn]] void throwNoSuchCmd() { Vex::throwRangeException("KelCmd"); }

}  // namespace

Vex::String8 stringValue(KelCmd v) {
  switch (v) {
    case m2Information_: return "m2Information";
    case genRandomNumber_: return "genRandomNumber";
    case authM_: return "authM";
  }
  // Printed as signed, so code 4294967295 reads "KelCmd(-1)".
  return Vex::format("KelCmd(%d)", static_cast<int>(static_cast<Vex::S32>(v)));
}

KelCmd KelCmdInstance(Vex::String8 name) {
  for (KelCmd c : {m2Information_, genRandomNumber_, authM_}) {
    if (name == stringValue(c)) return c;
  }
  std::string_view t(name.data(), name.size());
  // The prefix has 7 characters, so more than 8 are needed to leave something between the
  // brackets: "KelCmd(5)" has 9, while "KelCmd()" has 8 and is refused.
  if (t.size() > kNumberPrefix.size() + 1 && t.substr(0, kNumberPrefix.size()) == kNumberPrefix &&
      t.back() == ')') {
    const char* pos = t.data() + kNumberPrefix.size();
    const char* end = t.data() + t.size() - 1;
    // Only the exact form stringValue writes: an optional minus and decimal
    // digits, nothing else.
    const char* digit = pos != end && *pos == '-' ? pos + 1 : pos;
    // Refuses a minus with no digits after it.
    if (digit == end) throwNoSuchCmd();
    for (const char* q = digit; q != end; ++q) {
      if (*q < '0' || *q > '9') throwNoSuchCmd();
    }
    Vex::S64 n = 0;
    try {
      n = Vex::sequenceToValue(pos, end, static_cast<Vex::S64*>(nullptr));
    } catch (const Vex::RangeException&) {
      // Digits too many for 64 bits are reported as an unknown command, like other bad names.
      throwNoSuchCmd();
    }
    if (pos != end || !fitsCode(n)) throwNoSuchCmd();
    return static_cast<KelCmd>(static_cast<Vex::U32>(n));
  }
  throwNoSuchCmd();
}

Vex::String8 valueToStrep(KelCmd const& v) { return "'" + stringValue(v) + "'"; }

KelCmd sequenceToValue(const char*& pos, const char* end, KelCmd*) {
  Vex::skipBlanks(pos, end);
  if (pos != end && (*pos == '\'' || *pos == '"')) {
    return KelCmdInstance(Vex::sequenceToValue(pos, end, static_cast<Vex::String8*>(nullptr)));
  }
  const char* start = pos;
  Vex::S64 n = Vex::sequenceToValue(pos, end, static_cast<Vex::S64*>(nullptr));
  if (!fitsCode(n)) {
    // Puts the cursor back at the number, so a caller that catches the error sees it unconsumed.
    pos = start;
    throwNoSuchCmd();
  }
  return static_cast<KelCmd>(static_cast<Vex::U32>(n));
}

std::ostream& operator<<(std::ostream& os, KelCmd const& v) {
  const Vex::String8 s = stringValue(v);
  return os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void throwRequestIndexOutOfRange() {
  Vex::throwRangeException("RequestIndex::value < RequestIndex::min or > RequestIndex::max not allowed");
}

RequestIndex::RequestIndex(const char*& pos, const char* end) {
  Vex::S64 n = 0;
  try {
    n = Vex::sequenceToValue(pos, end, static_cast<Vex::S64*>(nullptr));
  } catch (const Vex::RangeException& e) {
    // Passes the parse error on with the attribute name "value" attached.
    Vex::rethrowFromDeserializeAttr(e, "value");
  }
  value_ = checked(n);
}

Vex::String8 valueToStrep(RequestIndex const& v) { return Vex::valueToStrep(v.value()); }

std::ostream& operator<<(std::ostream& os, RequestIndex const& v) {
  const Vex::String8 s = valueToStrep(v);
  return os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

}  // namespace Kel
