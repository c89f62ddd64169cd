// Vocabulary of the chip driver: its enumerations, the index into its
// request buffer and the key of its call queue, with their text forms and
// readers.
//
// The types live in KelSmTypes, from which the driver class KelSm derives,
// so that they are named Kel::KelSm::KelState, Kel::KelSm::idle_ and so on.
#pragma once

#include <compare>
#include <concepts>
#include <ostream>
#include <utility>

#include "kel_api/kel_cmd.h"
#include "vex/base.h"
#include "vex/value.h"

namespace Kel {

// The outcome of a chip command.
enum RequestState : Vex::U32 {
  busy_ = 0,
  fail_ = 1,
  invalidCmd_ = 2,
  timeout_ = 3,
  success_ = 4,
};

RequestState RequestStateInstance(unsigned int v);
RequestState RequestStateInstance(Vex::String8 name);

struct KelSmTypes {
  enum KelState : Vex::U32 {
    init_ = 0,
    reset_ = 1,
    idle_ = 2,
    call_ = 3,
  };

  // The step of the chip command in progress.
  enum KelCmdState : Vex::U32 {
    inactive_ = 0,
    setBufferLen_ = 1,
    setBuffer_ = 2,
    sendArgs_ = 3,
    sendXid_ = 4,
    sendCmd_ = 5,
    recvStatus_ = 6,
    recvXid_ = 7,
    recvResults_ = 8,
  };

  // Which result handler a chip command completes into. Inside the driver
  // m2Information_ names this value; the command code 0x01 is
  // Kel::m2Information_.
  enum ResponseCallback : Vex::U32 {
    m2Information_ = 0,
    entropySetup_ = 1,
    rng_ = 2,
    auth_ = 3,
  };

  // Where the reset coroutine waits.
  enum Vex_DoReset_EnumCase : Vex::U32 {
    vex_doReset_NullCase_ = 0,
    vex_doReset_vexWait_0_Case_ = 1,
    vex_doReset_vexWait_1_Case_ = 2,
  };

  // Number to value: a number without a name throws Vex::RangeException
  // with the qualified type name ("KelSm::KelState"). Name to value: the
  // exact, case-sensitive name; any other text throws with the short type
  // name ("KelState").
  static KelState KelStateInstance(unsigned int v);
  static KelState KelStateInstance(Vex::String8 name);
  static KelCmdState KelCmdStateInstance(unsigned int v);
  static KelCmdState KelCmdStateInstance(Vex::String8 name);
  static ResponseCallback ResponseCallbackInstance(unsigned int v);
  static ResponseCallback ResponseCallbackInstance(Vex::String8 name);
  static Vex_DoReset_EnumCase Vex_DoReset_EnumCaseInstance(unsigned int v);
  static Vex_DoReset_EnumCase Vex_DoReset_EnumCaseInstance(Vex::String8 name);

  // An index into the driver's 64-byte request buffer; only 0 to 63 exist.
  class RequestIndex {
   public:
    static constexpr Vex::U8 min = 0;
    static constexpr Vex::U8 max = 63;

    constexpr RequestIndex() = default;

    // Any number outside min..max throws Vex::RangeException.
    template <std::integral T>
      requires(!std::same_as<T, bool>)
    RequestIndex(T v) : value_(checked(v)) {}

    // Reads an integer at the position and keeps its low eight bits, which
    // must then be in range: "300" reads as 44, "-1" as 255 and throws.
    RequestIndex(const char*& pos, const char* end);

    Vex::U8 value() const { return value_; }

    friend bool operator==(RequestIndex, RequestIndex) = default;
    friend auto operator<=>(RequestIndex, RequestIndex) = default;

   private:
    template <class T>
    static Vex::U8 checked(T v) {
      if (std::cmp_less(v, min) || std::cmp_greater(v, max)) throwRequestIndexOutOfRange();
      return static_cast<Vex::U8>(v);
    }

    Vex::U8 value_ = 0;
  };

  // The key of a queued call: the command code, then the call's sequence
  // number within that code. Keys order by the code taken as a signed
  // 32-bit number, then by the sequence number.
  class PendingCallsCompoundIndex {
   public:
    PendingCallsCompoundIndex() = default;
    PendingCallsCompoundIndex(KelCmd index0, Vex::U32 index1) : index0_(index0), index1_(index1) {}

    // Reads the text form. Only the attributes the text names are written;
    // an absent one keeps its default (0).
    PendingCallsCompoundIndex(const char*& pos, const char* end);

    KelCmd index0() const { return index0_; }
    void index0Is(KelCmd v) { index0_ = v; }
    Vex::U32 index1() const { return index1_; }
    void index1Is(Vex::U32 v) { index1_ = v; }

   private:
    KelCmd index0_ = static_cast<KelCmd>(0);
    Vex::U32 index1_ = 0;
  };
};

static_assert(sizeof(KelSmTypes::RequestIndex) == 1);
static_assert(sizeof(KelSmTypes::PendingCallsCompoundIndex) == 8);

// Name of the value; a number without a name gives the type and the number,
// "KelSm::KelState(4)", "RequestState(5)".
Vex::String8 stringValue(KelSmTypes::KelState v);
Vex::String8 stringValue(KelSmTypes::KelCmdState v);
Vex::String8 stringValue(KelSmTypes::ResponseCallback v);
Vex::String8 stringValue(RequestState v);
Vex::String8 stringValue(KelSmTypes::Vex_DoReset_EnumCase v);

// Write the text of stringValue, unaffected by the stream's width and fill.
std::ostream& operator<<(std::ostream& os, KelSmTypes::KelState const& v);
std::ostream& operator<<(std::ostream& os, KelSmTypes::KelCmdState const& v);
std::ostream& operator<<(std::ostream& os, KelSmTypes::ResponseCallback const& v);
std::ostream& operator<<(std::ostream& os, RequestState const& v);

// The text of stringValue in single quotes.
Vex::String8 valueToStrep(KelSmTypes::KelState const& v);
Vex::String8 valueToStrep(KelSmTypes::KelCmdState const& v);
Vex::String8 valueToStrep(KelSmTypes::ResponseCallback const& v);
Vex::String8 valueToStrep(RequestState const& v);

// Read one quoted name at the position; the pointer only picks the type.
KelSmTypes::KelState sequenceToValue(const char*& pos, const char* end, KelSmTypes::KelState*);
KelSmTypes::KelCmdState sequenceToValue(const char*& pos, const char* end, KelSmTypes::KelCmdState*);
KelSmTypes::ResponseCallback sequenceToValue(const char*& pos, const char* end,
                                             KelSmTypes::ResponseCallback*);
RequestState sequenceToValue(const char*& pos, const char* end, RequestState*);

Vex::String8 valueToStrep(KelSmTypes::RequestIndex const& v);
std::ostream& operator<<(std::ostream& os, KelSmTypes::RequestIndex const& v);

Vex::String8 valueToStrep(KelSmTypes::PendingCallsCompoundIndex const& v);
std::ostream& operator<<(std::ostream& os, KelSmTypes::PendingCallsCompoundIndex const& v);

inline bool operator==(KelSmTypes::PendingCallsCompoundIndex const& a,
                       KelSmTypes::PendingCallsCompoundIndex const& b) {
  return a.index0() == b.index0() && a.index1() == b.index1();
}
inline bool operator!=(KelSmTypes::PendingCallsCompoundIndex const& a,
                       KelSmTypes::PendingCallsCompoundIndex const& b) {
  return !(a == b);
}
inline bool operator<(KelSmTypes::PendingCallsCompoundIndex const& a,
                      KelSmTypes::PendingCallsCompoundIndex const& b) {
  const auto a0 = static_cast<Vex::S32>(a.index0());
  const auto b0 = static_cast<Vex::S32>(b.index0());
  return a0 < b0 || (a0 == b0 && a.index1() < b.index1());
}
inline bool operator<=(KelSmTypes::PendingCallsCompoundIndex const& a,
                       KelSmTypes::PendingCallsCompoundIndex const& b) {
  return !(b < a);
}
inline bool operator>(KelSmTypes::PendingCallsCompoundIndex const& a,
                      KelSmTypes::PendingCallsCompoundIndex const& b) {
  return !(a <= b);
}
inline bool operator>=(KelSmTypes::PendingCallsCompoundIndex const& a,
                       KelSmTypes::PendingCallsCompoundIndex const& b) {
  return !(a < b);
}

}  // namespace Kel
