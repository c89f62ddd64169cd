/*
 * Checks with GoogleTest how Vex values and Kel request types are read from text, written as text
 * and refused. The reader tests pass a position and an end pointer to a sequenceToValue overload,
 * and readWith turns the outcome into a value, a distance and an error text that case tables can
 * compare. Refusals arrive as Vex::RangeException, which rangeMessage and readWith reduce to its
 * message, with a fixed marker standing for success. Round-trip tests go through valueToStrep and
 * back through strepToValue. The tests share only constants and helper functions, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kel_api/kel_cmd.h"
#include "vex/value.h"

namespace {

using namespace std::string_literals;

// The message of the Vex::RangeException that f throws, or a marker when it
// throws nothing.
std::string rangeMessage(const std::function<void()>& f) {
  // Only Vex::RangeException is turned into text; an exception of another type passes through and
  // fails the calling test.
  try {
    f();
  } catch (const Vex::RangeException& e) {
    return e.what();
  }
  return "<no exception>";
}

// Must stay the same text as the marker rangeMessage returns, because the tests compare its result
// with this constant.
constexpr const char* kNoThrow = "<no exception>";
const std::string kRequestIndexRange = "RequestIndex::value < RequestIndex::min or > RequestIndex::max not allowed";

// Runs a reader over the text and reports the value and how far it read.
template <class T>
struct ReadResult {
  T value{};
  std::ptrdiff_t consumed = -1;
  std::string error = kNoThrow;
};

// Callers name T explicitly, since it cannot be deduced from a plain function passed as a
// std::function.
template <class T>
ReadResult<T> readWith(const std::string& text, const std::function<T(const char*&, const char*)>& reader) {
  ReadResult<T> r;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* pos = begin;
  try {
    // The reader moves pos through the reference. If it throws, r.value keeps its default and pos
    // shows where the reader gave up.
    r.value = reader(pos, end);
  } catch (const Vex::RangeException& e) {
    r.error = e.what();
  }
  // Whatever happened, the position never leaves the text.
  EXPECT_GE(pos, begin) << text;
  EXPECT_LE(pos, end) << text;
  r.consumed = pos - begin;
  return r;
}

// The null pointer carries no data: its type alone selects the sequenceToValue overload, here and
// in the readers below.
Vex::String8 readString(const char*& pos, const char* end) {
  return Vex::sequenceToValue(pos, end, static_cast<Vex::String8*>(nullptr));
}
Vex::S64 readS64(const char*& pos, const char* end) {
  return Vex::sequenceToValue(pos, end, static_cast<Vex::S64*>(nullptr));
}
Vex::U64 readU64(const char*& pos, const char* end) {
  return Vex::sequenceToValue(pos, end, static_cast<Vex::U64*>(nullptr));
}

TEST(VexValue, StringReaderTakesQuotedTextAndStopsAfterIt) {
  struct Case {
    std::string text;
    std::string value;
    // Counts leading blanks and both quotes, but nothing after the closing quote.
    std::ptrdiff_t consumed;
  };
  // In the third case, three blanks and the five characters of 'a b' give 8, and " rest" is left
  // unread. In the \x41\0z case, the quotes take 2, the escapes 4 and 2, and the z 1, which makes
  // 9.
  const std::vector<Case> cases = {
      {"'idle'", "idle", 6},
      {"\"idle\"", "idle", 6},
      {"  \t'a b' rest", "a b", 8},
      {"'idle ' x", "idle ", 7},
      {"''", "", 2},
      {"'it\\'s'", "it's", 7},
      {"'say \"hi\"'", "say \"hi\"", 10},
      {"'\\\\\\n\\r\\t'", "\\\n\r\t", 10},
      {"'\\x41\\0z'", "A\0z"s, 9},
      {"'a','b'", "a", 3},
  };
  for (const auto& c : cases) {
    auto r = readWith<Vex::String8>(c.text, readString);
    EXPECT_EQ(r.error, kNoThrow) << c.text;
    EXPECT_EQ(r.value.str(), c.value) << c.text;
    EXPECT_EQ(r.consumed, c.consumed) << c.text;
  }
}

TEST(VexValue, StringReaderRefusesBadTextWithoutReadingPastTheEnd) {
  // Several texts end in the middle of something: after a backslash, after one hex digit, or
  // before the closing quote. There the reader has to compare with end before it looks at the next
  // character.
  const std::vector<std::string> texts = {
      "", "   ", "idle", "'idle", "'idle\\", "'\\q'", "'\\x4'", "'\\x4", "'\\xzz'", "\"mixed'",
  };
  for (const auto& t : texts) {
    // Reading from a copy sized exactly to the text lets the sanitizer
    // catch any look beyond the end.
    std::vector<char> exact(t.begin(), t.end());
    // A std::string keeps a terminating NUL after its text, so a read one past the end would go
    // unnoticed there; the vector has no such spare byte.
    const char* pos = exact.data();
    const char* end = exact.data() + exact.size();
    EXPECT_THROW(readString(pos, end), Vex::RangeException) << t;
    EXPECT_LE(pos, end) << t;
  }
}

TEST(VexValue, StringTextFormReadsBack) {
  // The s suffix keeps the full length of a literal with an embedded NUL; as a plain C string,
  // "nul\0inside" would end after "nul".
  const std::vector<std::string> values = {
      "", "plain", "it's", "back\\slash", "quote\"d", "line\nend\ttab\r", "nul\0inside"s, "\x01\x7f\xff"s,
  };
  for (const auto& v : values) {
    const Vex::String8 text = Vex::valueToStrep(Vex::String8(v));
    EXPECT_EQ(text.str().front(), '\'') << v;
    EXPECT_EQ(text.str().back(), '\'') << v;
    // strepToValue insists on using up the whole text, so a quote written without its escape would
    // end the string early and show up here as an error.
    EXPECT_EQ(Vex::strepToValue<Vex::String8>(text).str(), v) << text;
  }
  EXPECT_EQ(Vex::valueToStrep(Vex::String8("it's")).str(), "'it\\'s'");
}

TEST(VexValue, IntegerReaders) {
  struct SignedCase {
    std::string text;
    Vex::S64 value;
    std::ptrdiff_t consumed;  // -1: the reader throws
  };
  // Reading stops at the first character that cannot belong to the number, so "12abc" gives 12
  // after 2 characters and "300}" leaves the brace to the caller. The smallest S64 has a magnitude
  // one above the largest, so both limits are tried along with their outer neighbours.
  const std::vector<SignedCase> signedCases = {
      {"0", 0, 1},
      {"63", 63, 2},
      {"-1", -1, 2},
      {"+5", 5, 2},
      {"  42", 42, 4},
      {"0x1F", 31, 4},
      {"0XfF", 255, 4},
      {"12abc", 12, 2},
      {"300}", 300, 3},
      {"9223372036854775807", std::numeric_limits<Vex::S64>::max(), 19},
      {"-9223372036854775808", std::numeric_limits<Vex::S64>::min(), 20},
      {"9223372036854775808", 0, -1},
      {"-9223372036854775809", 0, -1},
      {"99999999999999999999", 0, -1},
      {"0x", 0, -1},
      {"", 0, -1},
      {"-", 0, -1},
      {"x1", 0, -1},
      {"'1'", 0, -1},
  };
  for (const auto& c : signedCases) {
    auto r = readWith<Vex::S64>(c.text, readS64);
    if (c.consumed < 0) {
      EXPECT_NE(r.error, kNoThrow) << c.text;
    } else {
      EXPECT_EQ(r.error, kNoThrow) << c.text;
      EXPECT_EQ(r.value, c.value) << c.text;
      EXPECT_EQ(r.consumed, c.consumed) << c.text;
    }
  }

  struct UnsignedCase {
    std::string text;
    Vex::U64 value;
    bool ok;
  };
  // Both refused large numbers are 2^64, one past the maximum, in decimal and in hex. "-1" must be
  // refused rather than wrap round to the maximum.
  const std::vector<UnsignedCase> unsignedCases = {
      {"18446744073709551615", std::numeric_limits<Vex::U64>::max(), true},
      {"0xffffffffffffffff", std::numeric_limits<Vex::U64>::max(), true},
      {"7", 7, true},
      {"18446744073709551616", 0, false},
      {"0x10000000000000000", 0, false},
      {"-1", 0, false},
  };
  for (const auto& c : unsignedCases) {
    auto r = readWith<Vex::U64>(c.text, readU64);
    EXPECT_EQ(r.error == kNoThrow, c.ok) << c.text << ": " << r.error;
    if (c.ok) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }

  EXPECT_EQ(Vex::valueToStrep(std::numeric_limits<Vex::S64>::min()).str(), "-9223372036854775808");
  EXPECT_EQ(Vex::valueToStrep(std::numeric_limits<Vex::U64>::max()).str(), "18446744073709551615");
  // A U8 has to print as a number, not as the character with that code.
  EXPECT_EQ(Vex::valueToStrep(Vex::U8{200}).str(), "200");
  EXPECT_EQ(Vex::valueToStrep(-3).str(), "-3");
  // 4000000000 is above the signed 32-bit maximum, so a detour through a signed type would print
  // -294967296.
  EXPECT_EQ(Vex::valueToStrep(Vex::U32{4000000000u}).str(), "4000000000");
}

TEST(VexValue, NeedStringMatchesPatternsWithOptionalBlanks) {
  struct Case {
    std::string text;
    const char* pattern;
    bool ok;
    std::ptrdiff_t consumed;  // where the position stops, either way
  };
  // A blank in the pattern matches any run of whitespace, even an empty one; other characters must
  // match exactly. "  \n(x" therefore stops at 4, after three blanks and the parenthesis. On a
  // mismatch the position stays at the first character that differs: "Valux" stops at 4.
  const std::vector<Case> cases = {
      {"(", " (", true, 1},
      {"  \n(x", " (", true, 4},
      {"} ) ", "} ", true, 2},
      {") ", ") ", true, 2},
      {"Value(", " Value", true, 5},
      {"", " ", true, 0},
      {"   ", " ", true, 3},
      {":1", " : ", true, 1},
      {"Valux", " Value", false, 4},
      {"Val", " Value", false, 3},
      {"", " (", false, 0},
      {"x(", " (", false, 0},
  };
  for (const auto& c : cases) {
    std::vector<char> exact(c.text.begin(), c.text.end());
    const char* begin = exact.data();
    const char* pos = begin;
    const char* end = begin + exact.size();
    std::string err = rangeMessage([&] { Vex::needString(pos, end, c.pattern); });
    EXPECT_EQ(err == kNoThrow, c.ok) << c.text << " / " << c.pattern << ": " << err;
    EXPECT_EQ(pos - begin, c.consumed) << c.text << " / " << c.pattern;
  }
}

TEST(VexValue, WholeTextReadingAndAttributeErrors) {
  EXPECT_EQ(Vex::strepToValue<Vex::S64>("12"), 12);
  // The column is the zero-based offset where the reader stopped. Even a single trailing blank
  // counts as junk, as the next check shows.
  EXPECT_EQ(rangeMessage([] { Vex::strepToValue<Vex::S64>("12 x"); }), "junk at column 2 deserializing 12 x");
  EXPECT_EQ(rangeMessage([] { Vex::strepToValue<Vex::String8>("'a' "); }), "junk at column 3 deserializing 'a' ");

  // The inner handler rethrows with the attribute name added, and rangeMessage catches that second
  // exception. The name and the first reason must both survive, but their order is left open.
  std::string msg = rangeMessage([] {
    try {
      Vex::throwRangeException("expected an integer");
    } catch (const Vex::RangeException& e) {
      Vex::rethrowFromDeserializeAttr(e, "index1");
    }
  });
  EXPECT_NE(msg.find("index1"), std::string::npos) << msg;
  EXPECT_NE(msg.find("expected an integer"), std::string::npos) << msg;
}

// --- Request API value types

Kel::KelCmd readCmd(const char*& pos, const char* end) {
  return Kel::sequenceToValue(pos, end, static_cast<Kel::KelCmd*>(nullptr));
}

TEST(KelCmd, TextsQuotedTextsAndStreamOutput) {
  struct Case {
    Kel::KelCmd cmd;
    std::string text;
  };
  // Codes without a name are written as KelCmd(n) with n as a signed 32-bit number, hence -1 for
  // 0xFFFFFFFF.
  const std::vector<Case> cases = {
      {Kel::m2Information_, "m2Information"},
      {Kel::genRandomNumber_, "genRandomNumber"},
      {Kel::authM_, "authM"},
      {static_cast<Kel::KelCmd>(0), "KelCmd(0)"},
      {static_cast<Kel::KelCmd>(7), "KelCmd(7)"},
      {static_cast<Kel::KelCmd>(0xFFFFFFFFu), "KelCmd(-1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Kel::stringValue(c.cmd).str(), c.text);
    EXPECT_EQ(Kel::valueToStrep(c.cmd).str(), "'" + c.text + "'");
    std::ostringstream os;
    // Width and fill are set to show that the output ignores them; honouring them would put
    // fifteen stars beside "authM".
    os.width(20);
    os.fill('*');
    os << c.cmd;
    EXPECT_EQ(os.str(), c.text);
    EXPECT_EQ(Kel::KelCmdInstance(Kel::stringValue(c.cmd)), c.cmd) << c.text;
  }
  EXPECT_EQ(static_cast<Vex::U32>(Kel::m2Information_), 0x01u);
  EXPECT_EQ(static_cast<Vex::U32>(Kel::genRandomNumber_), 0x5Fu);
  EXPECT_EQ(static_cast<Vex::U32>(Kel::authM_), 0x81u);
  EXPECT_LT(Kel::genRandomNumber_, Kel::authM_);
}

TEST(KelCmd, Reader) {
  struct Case {
    std::string text;
    Vex::U32 value;
    std::ptrdiff_t consumed;  // -1: the reader throws
  };
  // Names must match exactly, including case and blanks. Numbers may be given signed or unsigned,
  // so -1 and 4294967295 mean the same code, while 4294967296 and -2147483649 fit neither 32-bit
  // range.
  const std::vector<Case> cases = {
      {"'authM'", 0x81, 7},
      {" 'genRandomNumber', 'index1'", 0x5F, 18},
      {"\"m2Information\"", 0x01, 15},
      {"'KelCmd(7)'", 7, 11},
      {"'KelCmd(-1)'", 0xFFFFFFFFu, 12},
      {"'KelCmd(-2147483648)'", 0x80000000u, 21},
      {"129}", 0x81, 3},
      {"4294967295", 0xFFFFFFFFu, 10},
      {"-1", 0xFFFFFFFFu, 2},
      {"'AuthM'", 0, -1},
      {"'authM '", 0, -1},
      {"'bogus'", 0, -1},
      {"'KelCmd()'", 0, -1},
      {"'KelCmd(-)'", 0, -1},
      {"'KelCmd( 7)'", 0, -1},
      {"'KelCmd(0x7)'", 0, -1},
      {"'KelCmd(7'", 0, -1},
      {"'KelCmd(4294967296)'", 0, -1},
      {"4294967296", 0, -1},
      {"-2147483649", 0, -1},
      {"", 0, -1},
      {"'authM", 0, -1},
  };
  for (const auto& c : cases) {
    auto r = readWith<Kel::KelCmd>(c.text, readCmd);
    if (c.consumed < 0) {
      EXPECT_NE(r.error, kNoThrow) << c.text;
    } else {
      EXPECT_EQ(r.error, kNoThrow) << c.text;
      EXPECT_EQ(static_cast<Vex::U32>(r.value), c.value) << c.text;
      EXPECT_EQ(r.consumed, c.consumed) << c.text;
    }
  }
  EXPECT_EQ(rangeMessage([] { Kel::KelCmdInstance("bogus"); }), "KelCmd");
  // Every code reads back from its own text form.
  for (Vex::U32 n : {0u, 1u, 0x5Fu, 0x81u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    // The list includes 0x7FFFFFFF and 0x80000000, the two codes between which a signed reading
    // changes sign.
    const auto cmd = static_cast<Kel::KelCmd>(n);
    EXPECT_EQ(Vex::strepToValue<Kel::KelCmd>(Kel::valueToStrep(cmd)), cmd) << n;
  }
}

TEST(KelRequestIndex, OnlyZeroToSixtyThreeCanBeFormed) {
  struct NumberCase {
    long long n;
    bool ok;
  };
  for (const auto& c : std::vector<NumberCase>{{0, true}, {1, true}, {63, true}, {64, false}, {300, false},
                                               {256, false}, {-1, false}, {-256, false}}) {
    std::string err = rangeMessage([&] {
      Kel::RequestIndex i(c.n);
      // Reached only when the constructor accepts the number, so refused cases are judged by the
      // message alone.
      EXPECT_EQ(i.value(), c.n);
    });
    // 256 and 300 would become 0 and 44 if cut to eight bits, so refusing them shows that the
    // range is checked before any narrowing.
    EXPECT_EQ(err, c.ok ? kNoThrow : kRequestIndexRange) << c.n;
  }
  EXPECT_EQ(rangeMessage([] { Kel::RequestIndex i(64u); }), kRequestIndexRange);
  // Read as a signed 64-bit number this would be -1; it has to be refused as an unsigned argument
  // too.
  EXPECT_EQ(rangeMessage([] { Kel::RequestIndex i(std::numeric_limits<Vex::U64>::max()); }), kRequestIndexRange);
  EXPECT_EQ(Kel::RequestIndex().value(), 0);

  struct TextCase {
    std::string text;
    int value;  // -1: out of range
  };
  for (const auto& c : std::vector<TextCase>{{"0", 0}, {"63", 63}, {"64", -1}, {"300", -1}, {"-1", -1},
                                             {"320", -1}}) {
    // Declared outside the lambda so that the value can be checked afterwards; it is assigned only
    // if the reading succeeds.
    Kel::RequestIndex got;
    std::string err = rangeMessage([&] { got = Vex::strepToValue<Kel::RequestIndex>(c.text); });
    if (c.value < 0) {
      EXPECT_EQ(err, kRequestIndexRange) << c.text;
    } else {
      EXPECT_EQ(err, kNoThrow) << c.text;
      EXPECT_EQ(got.value(), c.value) << c.text;
    }
  }
  std::string err = rangeMessage([] { Vex::strepToValue<Kel::RequestIndex>("x"); });
  // The no-exception marker does not contain "value", so this also proves that the text was
  // refused.
  EXPECT_NE(err.find("value"), std::string::npos) << err;

  EXPECT_EQ(Kel::valueToStrep(Kel::RequestIndex(7)).str(), "7");
  std::ostringstream os;
  // A width of 5 would pad "42" with three blanks if the output honoured it.
  os.width(5);
  os << Kel::RequestIndex(42);
  EXPECT_EQ(os.str(), "42");
  EXPECT_LT(Kel::RequestIndex(3), Kel::RequestIndex(4));
  EXPECT_EQ(Kel::RequestIndex(5), 5);
}

}  // namespace
