// Vocabulary of the chip driver: its enumerations, the index into its
// request buffer and the key of its call queue, with their text forms and
// readers. The types are members of KelSm (Kel::KelSm::KelState,
// Kel::KelSm::idle_), declared in its class and defined here.
//
// A part of kel/kel_sm.h, which includes it after the class. Included on
// its own it brings in kel/kel_sm.h, which brings this part in at its place.
#include "kel/kel_sm.h"

#ifndef KEL_KEL_SM_TYPES_H
#define KEL_KEL_SM_TYPES_H

#include <cstddef>
#include <ostream>
#include <string_view>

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

// The driver state.
enum KelSm::KelState : Vex::U32 {
  init_ = 0,
  reset_ = 1,
  idle_ = 2,
  call_ = 3,
};

// The step of the chip command in progress.
enum KelSm::KelCmdState : Vex::U32 {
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
enum KelSm::ResponseCallback : Vex::U32 {
  m2Information_ = 0,
  entropySetup_ = 1,
  rng_ = 2,
  auth_ = 3,
};

// Where the reset coroutine waits.
enum KelSm::Vex_DoReset_EnumCase : Vex::U32 {
  vex_doReset_NullCase_ = 0,
  vex_doReset_vexWait_0_Case_ = 1,
  vex_doReset_vexWait_1_Case_ = 2,
};

static_assert(sizeof(KelSm::RequestIndex) == 1);
static_assert(sizeof(KelSm::PendingCallsCompoundIndex) == 8);

// Name of the value; a number without a name gives the type and the number,
// "KelSm::KelState(4)", "RequestState(5)".
Vex::String8 stringValue(KelSm::KelState v);
Vex::String8 stringValue(KelSm::KelCmdState v);
Vex::String8 stringValue(KelSm::ResponseCallback v);
Vex::String8 stringValue(RequestState v);
Vex::String8 stringValue(KelSm::Vex_DoReset_EnumCase v);

// The text of stringValue without a string of its own, for the ring trace,
// which takes its texts as views: a named value's text is its name, an
// unnamed one's is formatted into the object.
class EnumText {
 public:
  explicit EnumText(const char* name) : name_(name) {}
  EnumText(const char* unnamedFormat, int number);
  operator std::string_view() const { return name_ ? std::string_view(name_) : std::string_view(text_, length_); }

 private:
  const char* name_ = nullptr;
  char text_[48] = {};
  std::size_t length_ = 0;
};

EnumText enumText(KelSm::KelState v);
EnumText enumText(KelSm::KelCmdState v);
EnumText enumText(RequestState v);

// Write the text of stringValue, unaffected by the stream's width and fill.
std::ostream& operator<<(std::ostream& os, KelSm::KelState const& v);
std::ostream& operator<<(std::ostream& os, KelSm::KelCmdState const& v);
std::ostream& operator<<(std::ostream& os, KelSm::ResponseCallback const& v);
std::ostream& operator<<(std::ostream& os, RequestState const& v);

// The text of stringValue in single quotes.
Vex::String8 valueToStrep(KelSm::KelState const& v);
Vex::String8 valueToStrep(KelSm::KelCmdState const& v);
Vex::String8 valueToStrep(KelSm::ResponseCallback const& v);
Vex::String8 valueToStrep(RequestState const& v);

// Read one quoted name at the position; the pointer only picks the type.
KelSm::KelState sequenceToValue(const char*& pos, const char* end, KelSm::KelState*);
KelSm::KelCmdState sequenceToValue(const char*& pos, const char* end, KelSm::KelCmdState*);
KelSm::ResponseCallback sequenceToValue(const char*& pos, const char* end,
                                             KelSm::ResponseCallback*);
RequestState sequenceToValue(const char*& pos, const char* end, RequestState*);

Vex::String8 valueToStrep(KelSm::RequestIndex const& v);
std::ostream& operator<<(std::ostream& os, KelSm::RequestIndex const& v);

Vex::String8 valueToStrep(KelSm::PendingCallsCompoundIndex const& v);
std::ostream& operator<<(std::ostream& os, KelSm::PendingCallsCompoundIndex const& v);

inline bool operator==(KelSm::PendingCallsCompoundIndex const& a,
                       KelSm::PendingCallsCompoundIndex const& b) {
  return a.index0() == b.index0() && a.index1() == b.index1();
}
inline bool operator!=(KelSm::PendingCallsCompoundIndex const& a,
                       KelSm::PendingCallsCompoundIndex const& b) {
  return !(a == b);
}
inline bool operator<(KelSm::PendingCallsCompoundIndex const& a,
                      KelSm::PendingCallsCompoundIndex const& b) {
  const auto a0 = static_cast<Vex::S32>(a.index0());
  const auto b0 = static_cast<Vex::S32>(b.index0());
  return a0 < b0 || (a0 == b0 && a.index1() < b.index1());
}
inline bool operator<=(KelSm::PendingCallsCompoundIndex const& a,
                       KelSm::PendingCallsCompoundIndex const& b) {
  return !(b < a);
}
inline bool operator>(KelSm::PendingCallsCompoundIndex const& a,
                      KelSm::PendingCallsCompoundIndex const& b) {
  return !(a <= b);
}
inline bool operator>=(KelSm::PendingCallsCompoundIndex const& a,
                       KelSm::PendingCallsCompoundIndex const& b) {
  return !(a < b);
}

}  // namespace Kel

#endif  // KEL_KEL_SM_TYPES_H
