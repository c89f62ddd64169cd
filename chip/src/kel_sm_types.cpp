/*
 * Turns the driver's enumerations and two index types into text and back, for traces, logs and
 * serialized values. Each enumeration has one table of names in which the position is the value,
 * and the small helpers at the top do the lookups for the public functions below. Writing is
 * lenient: a number without a name still gets a printable text. Reading is strict: an unknown
 * number or name raises a range error, so the casts to the enumerations only see checked values.
 * The parsers take the read position by reference and move it forward as they consume input.
 */
#include "kel/kel_sm_types.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace Kel {

namespace {

// The fixed texts of one enumeration: its names in value order, the format
// of a number without a name, and the messages for a number out of range
// and for a text that is no name.
struct EnumTexts {
  const char* const* names;
  unsigned int count;
  // Handed to snprintf with a single int, so it must hold exactly one %d.
  const char* unnamedFormat;
  const char* qualifiedName;
  const char* shortName;
};

// The position in each of these lists is the enumerator's number: "idle" stands at 2, so reading
// "idle" yields KelState 2. An enumerator added, removed or moved needs the same change here, or
// values are logged and parsed under the wrong name.
constexpr const char* kKelStateNames[] = {"init", "reset", "idle", "call"};
constexpr const char* kKelCmdStateNames[] = {"inactive",   "setBufferLen", "setBuffer",
                                             "sendArgs",   "sendXid",      "sendCmd",
                                             "recvStatus", "recvXid",      "recvResults"};
constexpr const char* kResponseCallbackNames[] = {"m2Information", "entropySetup", "rng", "auth"};
constexpr const char* kRequestStateNames[] = {"busy", "fail", "invalidCmd", "timeout", "success"};
constexpr const char* kDoResetNames[] = {"vex_doReset_NullCase", "vex_doReset_vexWait_0_Case",
                                         "vex_doReset_vexWait_1_Case"};

// N is deduced from the array, so the count follows the list by itself: 4 for kKelStateNames, 9
// for kKelCmdStateNames. Only the pointer to the array is kept, so the names must have static
// lifetime.
template <std::size_t N>
constexpr EnumTexts texts(const char* const (&names)[N], const char* unnamedFormat, const char* qualifiedName,
                          const char* shortName) {
  return {names, static_cast<unsigned int>(N), unnamedFormat, qualifiedName, shortName};
}

constexpr EnumTexts kKelState = texts(kKelStateNames, "KelSm::KelState(%d)", "KelSm::KelState", "KelState");
constexpr EnumTexts kKelCmdState =
    texts(kKelCmdStateNames, "KelSm::KelCmdState(%d)", "KelSm::KelCmdState", "KelCmdState");
constexpr EnumTexts kResponseCallback =
    texts(kResponseCallbackNames, "KelSm::ResponseCallback(%d)", "KelSm::ResponseCallback", "ResponseCallback");
// This enumeration sits outside KelSm, so its qualified and short names are the same.
constexpr EnumTexts kRequestState = texts(kRequestStateNames, "RequestState(%d)", "RequestState", "RequestState");
constexpr EnumTexts kDoReset = texts(kDoResetNames, "KelSm::Vex_DoReset_EnumCase(%d)",
                                     "KelSm::Vex_DoReset_EnumCase", "Vex_DoReset_EnumCase");

// Does not throw, so a trace can print a damaged state. With kKelState, 3 gives "call", 7 gives
// "KelSm::KelState(7)" and 0xFFFFFFFF gives "KelSm::KelState(-1)".
EnumText viewOf(const EnumTexts& t, Vex::U32 v) {
  if (v < t.count) return EnumText(t.names[v]);
  // Printed signed on purpose: a number with its top bit set shows negative.
  return EnumText(t.unnamedFormat, static_cast<int>(static_cast<Vex::S32>(v)));
}

// The temporary EnumText lives until the end of the full expression, so the view into it is still
// valid while the String8 is built.
Vex::String8 textOf(const EnumTexts& t, Vex::U32 v) { return Vex::String8(std::string_view(viewOf(t, v))); }

// The strict counterpart of viewOf: for kKelState 3 passes and 4 throws. Callers cast the result
// without a check of their own.
unsigned int fromNumber(const EnumTexts& t, unsigned int v) {
  if (v >= t.count) Vex::throwRangeException(t.qualifiedName);
  return v;
}

// Compares with each name in turn and returns its position. The numbered form that viewOf gives an
// unnamed value is not in the table, so such a text cannot be read back and throws.
unsigned int fromName(const EnumTexts& t, const Vex::String8& name) {
  for (unsigned int i = 0; i < t.count; ++i) {
    if (name == Vex::String8(t.names[i])) return i;
  }
  Vex::throwRangeException(t.shortName);
}

// Nothing is escaped; the enumeration names and number formats above contain no quote.
Vex::String8 quoted(const Vex::String8& s) { return "'" + s + "'"; }

Vex::String8 readName(const char*& pos, const char* end) {
  return Vex::sequenceToValue(pos, end, static_cast<Vex::String8*>(nullptr));
}

// The write does not clear the stream's width either, so one set earlier still applies to the next
// formatted output.
std::ostream& writeText(std::ostream& os, const Vex::String8& s) {
  // Unformatted on purpose: trace records must not be padded by whatever
  // width the stream was left with.
  return os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

}  // namespace

// --- Instance functions

KelSm::KelState KelSm::KelStateInstance(unsigned int v) {
  return static_cast<KelState>(fromNumber(kKelState, v));
}
KelSm::KelState KelSm::KelStateInstance(Vex::String8 name) {
  return static_cast<KelState>(fromName(kKelState, name));
}
KelSm::KelCmdState KelSm::KelCmdStateInstance(unsigned int v) {
  return static_cast<KelCmdState>(fromNumber(kKelCmdState, v));
}
KelSm::KelCmdState KelSm::KelCmdStateInstance(Vex::String8 name) {
  return static_cast<KelCmdState>(fromName(kKelCmdState, name));
}
KelSm::ResponseCallback KelSm::ResponseCallbackInstance(unsigned int v) {
  return static_cast<ResponseCallback>(fromNumber(kResponseCallback, v));
}
KelSm::ResponseCallback KelSm::ResponseCallbackInstance(Vex::String8 name) {
  return static_cast<ResponseCallback>(fromName(kResponseCallback, name));
}
KelSm::Vex_DoReset_EnumCase KelSm::Vex_DoReset_EnumCaseInstance(unsigned int v) {
  return static_cast<Vex_DoReset_EnumCase>(fromNumber(kDoReset, v));
}
KelSm::Vex_DoReset_EnumCase KelSm::Vex_DoReset_EnumCaseInstance(Vex::String8 name) {
  return static_cast<Vex_DoReset_EnumCase>(fromName(kDoReset, name));
}
RequestState RequestStateInstance(unsigned int v) { return static_cast<RequestState>(fromNumber(kRequestState, v)); }
RequestState RequestStateInstance(Vex::String8 name) {
  return static_cast<RequestState>(fromName(kRequestState, name));
}

// --- Enumeration texts

EnumText::EnumText(const char* unnamedFormat, int number) {
  // snprintf returns the length the whole text needs, even when it was cut to fit. The length is
  // therefore capped at what the buffer holds before its closing zero: with 16 bytes, a text of 20
  // characters would count as 15. A negative result means failure and must be caught before the
  // cast, which would turn it into a huge number.
  const int n = std::snprintf(text_, sizeof text_, unnamedFormat, number);
  length_ = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof text_ - 1);
}

EnumText enumText(KelSm::KelState v) { return viewOf(kKelState, v); }
EnumText enumText(KelSm::KelCmdState v) { return viewOf(kKelCmdState, v); }
EnumText enumText(RequestState v) { return viewOf(kRequestState, v); }

Vex::String8 stringValue(KelSm::KelState v) { return textOf(kKelState, v); }
Vex::String8 stringValue(KelSm::KelCmdState v) { return textOf(kKelCmdState, v); }
Vex::String8 stringValue(KelSm::ResponseCallback v) { return textOf(kResponseCallback, v); }
Vex::String8 stringValue(RequestState v) { return textOf(kRequestState, v); }
Vex::String8 stringValue(KelSm::Vex_DoReset_EnumCase v) { return textOf(kDoReset, v); }

std::ostream& operator<<(std::ostream& os, KelSm::KelState const& v) { return writeText(os, stringValue(v)); }
std::ostream& operator<<(std::ostream& os, KelSm::KelCmdState const& v) {
  return writeText(os, stringValue(v));
}
std::ostream& operator<<(std::ostream& os, KelSm::ResponseCallback const& v) {
  return writeText(os, stringValue(v));
}
std::ostream& operator<<(std::ostream& os, RequestState const& v) { return writeText(os, stringValue(v)); }

Vex::String8 valueToStrep(KelSm::KelState const& v) { return quoted(stringValue(v)); }
Vex::String8 valueToStrep(KelSm::KelCmdState const& v) { return quoted(stringValue(v)); }
Vex::String8 valueToStrep(KelSm::ResponseCallback const& v) { return quoted(stringValue(v)); }
Vex::String8 valueToStrep(RequestState const& v) { return quoted(stringValue(v)); }

// The last parameter is unnamed and unread; its type alone selects the overload.
KelSm::KelState sequenceToValue(const char*& pos, const char* end, KelSm::KelState*) {
  return KelSm::KelStateInstance(readName(pos, end));
}
KelSm::KelCmdState sequenceToValue(const char*& pos, const char* end, KelSm::KelCmdState*) {
  return KelSm::KelCmdStateInstance(readName(pos, end));
}
KelSm::ResponseCallback sequenceToValue(const char*& pos, const char* end, KelSm::ResponseCallback*) {
  return KelSm::ResponseCallbackInstance(readName(pos, end));
}
RequestState sequenceToValue(const char*& pos, const char* end, RequestState*) {
  return RequestStateInstance(readName(pos, end));
}

// --- RequestIndex

KelSm::RequestIndex::RequestIndex(const char*& pos, const char* end) {
  Vex::S64 n = 0;
  try {
    n = Vex::sequenceToValue(pos, end, static_cast<Vex::S64*>(nullptr));
  } catch (const Vex::RangeException& e) {
    Vex::rethrowFromDeserializeAttr(e, "value");
  }
  value_ = checked(static_cast<Vex::U8>(n));
}

Vex::String8 valueToStrep(KelSm::RequestIndex const& v) { return Vex::valueToStrep(v.value()); }

std::ostream& operator<<(std::ostream& os, KelSm::RequestIndex const& v) {
  return writeText(os, valueToStrep(v));
}

// --- PendingCallsCompoundIndex

KelSm::PendingCallsCompoundIndex::PendingCallsCompoundIndex(const char*& pos, const char* end) {
  // The fixed head must stay in step with the text valueToStrep builds below.
  Vex::needString(pos, end, " Value");
  Vex::needString(pos, end, " (");
  Vex::needString(pos, end, " 'Kel::KelSm::PendingCallsCompoundIndex'");
  Vex::needString(pos, end, " ,");
  Vex::needString(pos, end, " **");
  Vex::needString(pos, end, " {");
  // A comma is required before each attribute except the first.
  bool first = true;
  for (;;) {
    Vex::needString(pos, end, " ");
    // Must come before the look at *pos, which would otherwise read past the input.
    if (pos == end) Vex::throwRangeException("premature end of value type PendingCallsCompoundIndex");
    // Tested before the comma, so the list may end after any number of attributes, even none. One
    // left out keeps the value the member already had.
    if (*pos == '}') {
      Vex::needString(pos, end, "} ");
      Vex::needString(pos, end, ") ");
      return;
    }
    if (!first) Vex::needString(pos, end, ", ");
    const Vex::String8 name = readName(pos, end);
    Vex::needString(pos, end, " : ");
    // Attributes are matched by name, so either order is accepted, and a repeated one overwrites
    // the earlier value.
    if (name == Vex::String8("index0")) {
      try {
        index0_ = sequenceToValue(pos, end, static_cast<KelCmd*>(nullptr));
      } catch (const Vex::RangeException& e) {
        Vex::rethrowFromDeserializeAttr(e, name);
      }
    } else if (name == Vex::String8("index1")) {
      try {
        index1_ = static_cast<Vex::U32>(Vex::sequenceToValue(pos, end, static_cast<Vex::S64*>(nullptr)));
      } catch (const Vex::RangeException& e) {
        Vex::rethrowFromDeserializeAttr(e, name);
      }
    } else {
      // An unknown attribute is refused, not skipped.
      Vex::throwRangeException("PendingCallsCompoundIndex has no such attribute: " + name);
    }
    first = false;
  }
}

// The attribute names here are the ones the parser above compares with; change both together.
Vex::String8 valueToStrep(KelSm::PendingCallsCompoundIndex const& v) {
  return "Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index0': " + valueToStrep(v.index0()) +
         ", 'index1': " + Vex::valueToStrep(v.index1()) + "})";
}

std::ostream& operator<<(std::ostream& os, KelSm::PendingCallsCompoundIndex const& v) {
  return writeText(os, valueToStrep(v));
}

}  // namespace Kel
