// Value types of the chip request API that clients and the chip driver
// share: the chip command code and the index into a request's or a
// response's 64 bytes.
#pragma once

#include <compare>
#include <concepts>
#include <ostream>
#include <utility>

#include "vex/base.h"

namespace Kel {

// The chip's command code. Any 32-bit number may be held; only these have
// names. Values compare by number.
enum KelCmd : Vex::U32 {
  m2Information_ = 0x01,  // version text
  genRandomNumber_ = 0x5F,
  authM_ = 0x81,
};

// The name of the value, or "KelCmd(n)" with n signed for a number without
// one.
Vex::String8 stringValue(KelCmd v);

// The inverse of stringValue: a name or the "KelCmd(n)" form. Any other text
// throws Vex::RangeException "KelCmd".
KelCmd KelCmdInstance(Vex::String8 name);

// The text of stringValue in single quotes.
Vex::String8 valueToStrep(KelCmd const& v);

// Reads what valueToStrep writes; a bare integer (-2^31 .. 2^32-1, its low
// 32 bits taken) is read too, for clients that write the code as a number.
KelCmd sequenceToValue(const char*& pos, const char* end, KelCmd*);

// Writes the text of stringValue, unaffected by the stream's width and fill.
std::ostream& operator<<(std::ostream& os, KelCmd const& v);

[[noreturn]] void throwRequestIndexOutOfRange();

// An index into the 64 bytes of a request or a response. Only 0 to 63 can
// be formed; any other number throws Vex::RangeException.
class RequestIndex {
 public:
  static constexpr Vex::U8 min = 0;
  static constexpr Vex::U8 max = 63;

  constexpr RequestIndex() = default;

  template <std::integral T>
    requires(!std::same_as<T, bool>)
  RequestIndex(T v) : value_(checked(v)) {}

  // Reads an integer at the position; the whole number must be in range.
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

// Decimal digits of the index.
Vex::String8 valueToStrep(RequestIndex const& v);
std::ostream& operator<<(std::ostream& os, RequestIndex const& v);

}  // namespace Kel
