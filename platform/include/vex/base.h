// Basic vocabulary of the object framework: fixed-width integers, byte
// strings, names, the framework's exceptions and small text helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Vex {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S8 = std::int8_t;
using S32 = std::int32_t;
using S64 = std::int64_t;

// A byte string: compared and hashed by its bytes, may hold NULs.
class String8 {
 public:
  String8() = default;
  String8(const char* s) : s_(s ? s : "") {}
  String8(std::string s) : s_(std::move(s)) {}
  String8(std::string_view s) : s_(s) {}
  String8(const char* data, std::size_t n) : s_(data, n) {}

  const std::string& str() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  const char* data() const { return s_.data(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  std::size_t hash() const { return std::hash<std::string>{}(s_); }

  String8& operator+=(const String8& o) { s_ += o.s_; return *this; }
  friend String8 operator+(String8 a, const String8& b) { a += b; return a; }
  friend bool operator==(const String8& a, const String8& b) { return a.s_ == b.s_; }
  friend auto operator<=>(const String8& a, const String8& b) { return a.s_ <=> b.s_; }
  friend std::ostream& operator<<(std::ostream& os, const String8& s) { return os << s.s_; }

 private:
  std::string s_;
};

// The name of an entity or of a collection key. Two names are equal when
// their texts are equal, whatever object holds them.
class Name {
 public:
  Name() = default;
  Name(const char* s) : s_(s) {}
  Name(std::string s) : s_(std::move(s)) {}
  Name(const String8& s) : s_(s) {}

  const String8& string() const { return s_; }
  const std::string& str() const { return s_.str(); }
  const char* c_str() const { return s_.c_str(); }
  bool empty() const { return s_.empty(); }
  std::size_t hash() const { return s_.hash(); }
  operator const String8&() const { return s_; }

  friend bool operator==(const Name& a, const Name& b) { return a.s_ == b.s_; }
  friend auto operator<=>(const Name& a, const Name& b) { return a.s_ <=> b.s_; }
  friend std::ostream& operator<<(std::ostream& os, const Name& n) { return os << n.s_; }

 private:
  String8 s_;
};

// Base of the framework's exceptions; what() is the exact text given.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& what) : std::runtime_error(what) {}
};

class RangeException : public Exception {
 public:
  using Exception::Exception;
};

class NameInUseException : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] void throwRangeException(const String8& text);
[[noreturn]] void throwNameInUseException(const String8& text);

// printf-style formatting into a byte string.
String8 format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends text with its line breaks escaped, so a record stays one line.
void appendOneLine(std::string& out, const std::string& text);

namespace System {
// The value of an environment variable, empty when it is not set.
String8 getenv(const char* name);
}  // namespace System

}  // namespace Vex

template <>
struct std::hash<Vex::String8> {
  std::size_t operator()(const Vex::String8& s) const { return s.hash(); }
};
template <>
struct std::hash<Vex::Name> {
  std::size_t operator()(const Vex::Name& n) const { return n.hash(); }
};
