// Text forms of attribute values and keys, and the readers that take them
// back. A reader is given a read position and the end of the text; it reads
// one value, leaves the position just after it and never looks at or past
// the end. Every reader reports bad text with Vex::RangeException.
//
// Notation accepted by the readers:
//   - white space is blank, tab, newline, carriage return, form feed and
//     vertical tab; the readers skip it before a value;
//   - a string is quoted with ' or " and may hold the escapes \\ \' \" \n
//     \r \t \0 and \xHH (two hex digits);
//   - an integer is an optional sign followed by decimal digits, or by 0x
//     and hex digits.
#pragma once

#include <concepts>
#include <type_traits>

#include "vex/base.h"

namespace Vex {

bool isBlank(char c);

// Moves the position past white space, stopping at the end.
void skipBlanks(const char*& pos, const char* end);

String8 sequenceToValue(const char*& pos, const char* end, String8*);
S64 sequenceToValue(const char*& pos, const char* end, S64*);
U64 sequenceToValue(const char*& pos, const char* end, U64*);

// Matches a fixed pattern at the position. A blank in the pattern matches
// any run of white space, including none; every other character must be
// there as it is. On a mismatch the position stays where matching stopped.
void needString(const char*& pos, const char* end, const char* pattern);

// Raises the error again with the name of the attribute whose value was
// being read, so that the message tells where reading failed.
[[noreturn]] void rethrowFromDeserializeAttr(const RangeException& e, const String8& attrName);

// Whole-text conversion reports leftover text with this; column is the
// offset of the first byte left over, counted from 0.
[[noreturn]] void throwDeserializeJunk(long long column, const String8& text);

String8 valueToStrep(const String8& s);
String8 valueToStrep(S64 v);
String8 valueToStrep(U64 v);

template <std::integral T>
  requires(!std::same_as<T, bool>)
String8 valueToStrep(T v) {
  if constexpr (std::is_signed_v<T>) {
    return valueToStrep(static_cast<S64>(v));
  } else {
    return valueToStrep(static_cast<U64>(v));
  }
}

namespace detail {
template <class T>
T readOne(const char*& pos, const char* end) {
  if constexpr (requires { sequenceToValue(pos, end, static_cast<T*>(nullptr)); }) {
    return sequenceToValue(pos, end, static_cast<T*>(nullptr));
  } else {
    // Value types read themselves through their parse constructor.
    return T(pos, end);
  }
}
}  // namespace detail

// Reads a value from the whole of the text; text left after the value is an
// error, white space included.
template <class T>
T strepToValue(const String8& text) {
  const char* const begin = text.data();
  const char* pos = begin;
  const char* const end = begin + text.size();
  T result = detail::readOne<T>(pos, end);
  if (pos != end) {
    throwDeserializeJunk(static_cast<long long>(pos - begin), text);
  }
  return result;
}

}  // namespace Vex
