/*
 * Checks the text, number and ordering behaviour of the driver's enums, its bounded request index
 * and its compound key for pending calls. Most tests are a table of inputs and expected results
 * walked by one loop, so a new case is usually a new row. Failures are compared as text:
 * rangeMessage turns a Vex::RangeException into its message and a normal return into a marker,
 * which lets good and bad rows share one column. The tests keep no state between them, and the
 * shared constants fix the exact wording that several of them expect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kel/kel_sm_types.h"

namespace {

using namespace std::string_literals;
using Kel::KelSm;
using Key = Kel::KelSm::PendingCallsCompoundIndex;
using Index = Kel::KelSm::RequestIndex;

// Stands for success in the tables' error columns, so it has to differ from every message the
// readers can throw.
constexpr const char* kNoThrow = "<no exception>";
// Compared for equality, so any change to the wording of the exception breaks the RequestIndex
// test.
const std::string kRequestIndexRange = "RequestIndex::value < RequestIndex::min or > RequestIndex::max not allowed";
// Ends just after the blank that follows the index0 label, so a test appends the quoted command
// and the rest of the text. The size of this prefix also enters the expected column of the
// trailing-junk message.
const std::string kKeyPrefix = "Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index0': ";

// Catches Vex::RangeException and nothing else; any other exception escapes and fails the test.
// When f throws, an assignment inside it has not happened, so the caller's variable keeps its
// starting value.
std::string rangeMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const Vex::RangeException& e) {
    return e.what();
  }
  return kNoThrow;
}

// Makes enum values that have no name, such as 4 for KelState. E appears only in the return type,
// so callers have to spell it out.
template <class E>
E as(Vex::U32 n) {
  return static_cast<E>(n);
}

// Pins the printed name of each listed value and the fallback for values without one. The fallback
// shows the type and the number as a signed 32-bit integer, so 0xFFFFFFFF prints as -1 and
// 0x80000000 as -2147483648.
TEST(KelSmVocabulary, StringValue) {
  struct Case {
    Vex::String8 got;
    std::string want;
  };
  using S = KelSm;
  const std::vector<Case> cases = {
      {Kel::stringValue(S::init_), "init"},
      {Kel::stringValue(S::reset_), "reset"},
      {Kel::stringValue(S::idle_), "idle"},
      {Kel::stringValue(S::call_), "call"},
      {Kel::stringValue(as<S::KelState>(4)), "KelSm::KelState(4)"},
      {Kel::stringValue(as<S::KelState>(0xFFFFFFFFu)), "KelSm::KelState(-1)"},
      {Kel::stringValue(S::inactive_), "inactive"},
      {Kel::stringValue(S::setBufferLen_), "setBufferLen"},
      {Kel::stringValue(S::setBuffer_), "setBuffer"},
      {Kel::stringValue(S::sendArgs_), "sendArgs"},
      {Kel::stringValue(S::sendXid_), "sendXid"},
      {Kel::stringValue(S::sendCmd_), "sendCmd"},
      {Kel::stringValue(S::recvStatus_), "recvStatus"},
      {Kel::stringValue(S::recvXid_), "recvXid"},
      {Kel::stringValue(S::recvResults_), "recvResults"},
      {Kel::stringValue(as<S::KelCmdState>(9)), "KelSm::KelCmdState(9)"},
      {Kel::stringValue(S::m2Information_), "m2Information"},
      {Kel::stringValue(S::entropySetup_), "entropySetup"},
      {Kel::stringValue(S::rng_), "rng"},
      {Kel::stringValue(S::auth_), "auth"},
      {Kel::stringValue(as<S::ResponseCallback>(4)), "KelSm::ResponseCallback(4)"},
      {Kel::stringValue(Kel::busy_), "busy"},
      {Kel::stringValue(Kel::fail_), "fail"},
      {Kel::stringValue(Kel::invalidCmd_), "invalidCmd"},
      {Kel::stringValue(Kel::timeout_), "timeout"},
      {Kel::stringValue(Kel::success_), "success"},
      {Kel::stringValue(as<Kel::RequestState>(5)), "RequestState(5)"},
      {Kel::stringValue(as<Kel::RequestState>(0x80000000u)), "RequestState(-2147483648)"},
      {Kel::stringValue(S::vex_doReset_NullCase_), "vex_doReset_NullCase"},
      {Kel::stringValue(S::vex_doReset_vexWait_0_Case_), "vex_doReset_vexWait_0_Case"},
      {Kel::stringValue(S::vex_doReset_vexWait_1_Case_), "vex_doReset_vexWait_1_Case"},
      {Kel::stringValue(as<S::Vex_DoReset_EnumCase>(3)), "KelSm::Vex_DoReset_EnumCase(3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.str(), c.want);
  // The names alone would not reveal a renumbering. These are the highest named values in the
  // table above, and the unnamed rows there start one past them: 4, 9, 4 and 5.
  EXPECT_EQ(static_cast<Vex::U32>(S::call_), 3u);
  EXPECT_EQ(static_cast<Vex::U32>(S::recvResults_), 8u);
  EXPECT_EQ(static_cast<Vex::U32>(S::auth_), 3u);
  EXPECT_EQ(static_cast<Vex::U32>(Kel::success_), 4u);
  EXPECT_EQ(sizeof(S::KelState), 4u);
}

// The ring trace's view of a value reads as its string value, named or not.
TEST(KelSmVocabulary, EnumTextIsTheStringValue) {
  using S = KelSm;
  // The same numbers go through three enums of different length, so one number can be named in one
  // and not in another: 4 is past the end of KelState but is sendXid in KelCmdState and success in
  // RequestState. The last two have the top bit set and print as negative numbers.
  for (Vex::U32 n : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 0x80000000u, 0xFFFFFFFFu}) {
    // The view is copied into a std::string within the same expression, so it is not used after a
    // temporary returned by enumText is gone.
    EXPECT_EQ(std::string(std::string_view(Kel::enumText(as<S::KelState>(n)))),
              Kel::stringValue(as<S::KelState>(n)).str());
    EXPECT_EQ(std::string(std::string_view(Kel::enumText(as<S::KelCmdState>(n)))),
              Kel::stringValue(as<S::KelCmdState>(n)).str());
    EXPECT_EQ(std::string(std::string_view(Kel::enumText(as<Kel::RequestState>(n)))),
              Kel::stringValue(as<Kel::RequestState>(n)).str());
  }
}

TEST(KelSmVocabulary, QuotedTextAndStreamOutput) {
  struct Case {
    Vex::String8 quoted;
    // Each row streams a value of a different type, so the insertion is wrapped in a function to
    // fit one table.
    std::function<void(std::ostream&)> write;
    std::string text;
  };
  using S = KelSm;
  const std::vector<Case> cases = {
      {Kel::valueToStrep(S::idle_), [](std::ostream& os) { os << S::idle_; }, "idle"},
      {Kel::valueToStrep(as<S::KelState>(7)), [](std::ostream& os) { os << as<S::KelState>(7); },
       "KelSm::KelState(7)"},
      {Kel::valueToStrep(S::recvXid_), [](std::ostream& os) { os << S::recvXid_; }, "recvXid"},
      {Kel::valueToStrep(as<S::KelCmdState>(9)), [](std::ostream& os) { os << as<S::KelCmdState>(9); },
       "KelSm::KelCmdState(9)"},
      {Kel::valueToStrep(S::auth_), [](std::ostream& os) { os << S::auth_; }, "auth"},
      {Kel::valueToStrep(Kel::invalidCmd_), [](std::ostream& os) { os << Kel::invalidCmd_; }, "invalidCmd"},
      {Kel::valueToStrep(as<Kel::RequestState>(5)), [](std::ostream& os) { os << as<Kel::RequestState>(5); },
       "RequestState(5)"},
  };
  for (const auto& c : cases) {
    // The quoted form is the plain text between single quotes, for unnamed values too.
    EXPECT_EQ(c.quoted.str(), "'" + c.text + "'");
    std::ostringstream os;
    // Set before the write so that an operator honouring the field width would show itself: idle
    // would come out as eight # signs and then the name. The expected text has no padding.
    os.width(12);
    os.fill('#');
    c.write(os);
    EXPECT_EQ(os.str(), c.text);
  }

  // The value types write their text form the same unpadded way.
  std::ostringstream os;
  os.width(8);
  os << Index(7);
  EXPECT_EQ(os.str(), "7");
  std::ostringstream keyOs;
  // Wider than the whole key text; a smaller width would add no padding and prove nothing.
  keyOs.width(200);
  keyOs << Key(Kel::authM_, 3);
  EXPECT_EQ(keyOs.str(), kKeyPrefix + "'authM', 'index1': 3})");
}

// Pins how far a reader moves the caller's pointer as well as what it returns. The pointer ends
// just past the closing quote even when the name is refused, and what follows is left unread:
// 'init', 'x' stops after 6 characters, at the comma.
TEST(KelSmVocabulary, ReadersTakeOneQuotedName) {
  struct Case {
    std::string text;
    std::function<Vex::U32(const char*&, const char*)> read;
    Vex::U32 value;
    std::string error;  // kNoThrow when reading succeeds
    std::ptrdiff_t consumed;
  };
  // The third argument is a null pointer whose type alone picks the sequenceToValue overload,
  // since the enums share one reader name.
  auto kelState = [](const char*& p, const char* e) {
    return static_cast<Vex::U32>(Kel::sequenceToValue(p, e, static_cast<KelSm::KelState*>(nullptr)));
  };
  auto cmdState = [](const char*& p, const char* e) {
    return static_cast<Vex::U32>(Kel::sequenceToValue(p, e, static_cast<KelSm::KelCmdState*>(nullptr)));
  };
  auto callback = [](const char*& p, const char* e) {
    return static_cast<Vex::U32>(Kel::sequenceToValue(p, e, static_cast<KelSm::ResponseCallback*>(nullptr)));
  };
  auto reqState = [](const char*& p, const char* e) {
    return static_cast<Vex::U32>(Kel::sequenceToValue(p, e, static_cast<Kel::RequestState*>(nullptr)));
  };
  // Matching is exact in case and blanks. The fallback text of an unnamed value is not accepted as
  // input either, so 'KelSm::KelState(2)' is refused although 2 is idle. In rows that expect an
  // error the value column is a filler.
  const std::vector<Case> cases = {
      {"'idle'", kelState, 2, kNoThrow, 6},
      {"'init', 'x'", kelState, 0, kNoThrow, 6},
      {"'Idle'", kelState, 0, "KelState", 6},
      {"'idle '", kelState, 0, "KelState", 7},
      {"'KelSm::KelState(2)'", kelState, 0, "KelState", 20},
      {"'recvResults'", cmdState, 8, kNoThrow, 13},
      {"'recvresults'", cmdState, 0, "KelCmdState", 13},
      {"'entropySetup'", callback, 1, kNoThrow, 14},
      {"'rngx'", callback, 0, "ResponseCallback", 6},
      {"'invalidCmd'", reqState, 2, kNoThrow, 12},
      {"'Success'", reqState, 0, "RequestState", 9},
  };
  for (const auto& c : cases) {
    const char* begin = c.text.data();
    const char* pos = begin;
    // Matches no expected value, so a reader that throws where it should succeed fails the value
    // check as well.
    Vex::U32 got = 0xDEAD;
    std::string err = rangeMessage([&] { got = c.read(pos, begin + c.text.size()); });
    EXPECT_EQ(err, c.error) << c.text;
    EXPECT_EQ(pos - begin, c.consumed) << c.text;
    if (c.error == kNoThrow) {
      EXPECT_EQ(got, c.value) << c.text;
    }
  }

  // Text that is not a quoted string at all fails in the string reader,
  // never past the end of the text.
  for (const std::string t : {"", "idle", "'idle", "'idl\\"}) {
    // Holds the characters without the terminating null a std::string would add, so a reader that
    // runs past the end leaves the buffer instead of stopping at a handy zero. For the empty text
    // begin and end are equal.
    std::vector<char> exact(t.begin(), t.end());
    const char* pos = exact.data();
    const char* end = pos + exact.size();
    EXPECT_THROW(kelState(pos, end), Vex::RangeException) << t;
    // The text ending in a backslash matters most here: a reader that skips an escape as two
    // characters would step over the end.
    EXPECT_LE(pos, end);
  }

  // A whole-text read refuses anything after the value.
  EXPECT_EQ(Vex::strepToValue<KelSm::KelState>("'idle'"), KelSm::idle_);
  // The column is the zero-based offset where the reader stopped. 'idle' fills offsets 0 to 5, so
  // 6 is the blank before x; the enum reader does not skip it.
  EXPECT_EQ(rangeMessage([] { Vex::strepToValue<KelSm::KelState>("'idle' x"); }),
            "junk at column 6 deserializing 'idle' x");
  EXPECT_EQ(Vex::strepToValue<Kel::RequestState>(Kel::valueToStrep(Kel::timeout_)), Kel::timeout_);
}

// Covers the two ways to get an enum value, from a number and from a bare name without quotes.
// Both refuse unknown input by throwing instead of returning a default.
TEST(KelSmVocabulary, InstanceFunctionsByNumberAndByName) {
  struct Case {
    std::function<Vex::U32()> call;
    Vex::U32 value;
    std::string error;
  };
  using S = KelSm;
  auto n = [](auto v) { return static_cast<Vex::U32>(v); };
  // The message tells the two ways apart for enums nested in KelSm: a bad number reports
  // KelSm::KelState, a bad name just KelState. RequestState reads the same both ways. The idle row
  // with an embedded null is five characters long because of the s suffix, and its refusal shows
  // that the whole length is compared, not just the part before the null.
  const std::vector<Case> cases = {
      {[&] { return n(S::KelStateInstance(0u)); }, 0, kNoThrow},
      {[&] { return n(S::KelStateInstance(3u)); }, 3, kNoThrow},
      {[&] { return n(S::KelStateInstance(4u)); }, 0, "KelSm::KelState"},
      {[&] { return n(S::KelStateInstance(std::numeric_limits<unsigned int>::max())); }, 0, "KelSm::KelState"},
      {[&] { return n(S::KelStateInstance(Vex::String8("call"))); }, 3, kNoThrow},
      {[&] { return n(S::KelStateInstance(Vex::String8("Call"))); }, 0, "KelState"},
      {[&] { return n(S::KelStateInstance(Vex::String8(""))); }, 0, "KelState"},
      {[&] { return n(S::KelStateInstance(Vex::String8("idle\0"s))); }, 0, "KelState"},
      {[&] { return n(S::KelCmdStateInstance(8u)); }, 8, kNoThrow},
      {[&] { return n(S::KelCmdStateInstance(9u)); }, 0, "KelSm::KelCmdState"},
      {[&] { return n(S::KelCmdStateInstance(Vex::String8("sendXid"))); }, 4, kNoThrow},
      {[&] { return n(S::KelCmdStateInstance(Vex::String8("sendxid"))); }, 0, "KelCmdState"},
      {[&] { return n(S::ResponseCallbackInstance(3u)); }, 3, kNoThrow},
      {[&] { return n(S::ResponseCallbackInstance(4u)); }, 0, "KelSm::ResponseCallback"},
      {[&] { return n(S::ResponseCallbackInstance(Vex::String8("m2Information"))); }, 0, kNoThrow},
      {[&] { return n(S::ResponseCallbackInstance(Vex::String8("m2Info"))); }, 0, "ResponseCallback"},
      {[&] { return n(Kel::RequestStateInstance(4u)); }, 4, kNoThrow},
      {[&] { return n(Kel::RequestStateInstance(5u)); }, 0, "RequestState"},
      {[&] { return n(Kel::RequestStateInstance(Vex::String8("fail"))); }, 1, kNoThrow},
      {[&] { return n(Kel::RequestStateInstance(Vex::String8("failed"))); }, 0, "RequestState"},
      {[&] { return n(S::Vex_DoReset_EnumCaseInstance(2u)); }, 2, kNoThrow},
      {[&] { return n(S::Vex_DoReset_EnumCaseInstance(3u)); }, 0, "KelSm::Vex_DoReset_EnumCase"},
      {[&] { return n(S::Vex_DoReset_EnumCaseInstance(Vex::String8("vex_doReset_vexWait_1_Case"))); }, 2, kNoThrow},
      {[&] { return n(S::Vex_DoReset_EnumCaseInstance(Vex::String8("vex_doReset_NullCase"))); }, 0, kNoThrow},
      {[&] { return n(S::Vex_DoReset_EnumCaseInstance(Vex::String8("NullCase"))); }, 0, "Vex_DoReset_EnumCase"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Vex::U32 got = 0xDEAD;
    std::string err = rangeMessage([&] { got = cases[i].call(); });
    // The calls carry no printable text, so the row number is what identifies a failure.
    EXPECT_EQ(err, cases[i].error) << "case " << i;
    if (cases[i].error == kNoThrow) {
      EXPECT_EQ(got, cases[i].value) << "case " << i;
    }
  }
}

TEST(KelSmVocabulary, RequestIndex) {
  struct TextCase {
    std::string text;
    int value;  // -1: out of range
  };
  // Expected values for text follow the low eight bits of the number, with the range check after
  // that: 300 becomes 300 - 256 = 44 and passes, 320 becomes 64 and fails, -1 becomes 255 and
  // fails. Leading blanks are accepted.
  const std::vector<TextCase> texts = {
      {"0", 0}, {"63", 63}, {"64", -1}, {"300", 44}, {"-1", -1}, {"256", 0}, {"319", 63}, {"320", -1}, {" 7", 7},
  };
  for (const auto& c : texts) {
    Index got;
    std::string err = rangeMessage([&] { got = Vex::strepToValue<Index>(c.text); });
    if (c.value < 0) {
      EXPECT_EQ(err, kRequestIndexRange) << c.text;
    } else {
      EXPECT_EQ(err, kNoThrow) << c.text;
      EXPECT_EQ(got.value(), c.value) << c.text;
    }
  }
  // A number the integer reader refuses is reported with the attribute.
  std::string err = rangeMessage([] { Vex::strepToValue<Index>("seven"); });
  EXPECT_NE(err.find("value"), std::string::npos) << err;
  // Needed beside the search above, because the range message also contains the word value and
  // would satisfy it.
  EXPECT_NE(err, kRequestIndexRange);

  struct NumberCase {
    long long n;
    bool ok;
  };
  // Unlike the text form, the constructor checks the full number before narrowing it, so 300 is
  // refused here.
  for (const auto& c : std::vector<NumberCase>{{0, true}, {63, true}, {64, false}, {300, false}, {-1, false}}) {
    // The inner check runs only if construction succeeds; for a refused number the exception
    // leaves the lambda first.
    std::string e = rangeMessage([&] { EXPECT_EQ(Index(c.n).value(), c.n); });
    EXPECT_EQ(e, c.ok ? kNoThrow : kRequestIndexRange) << c.n;
  }
  EXPECT_EQ(Index::min, 0);
  EXPECT_EQ(Index::max, 63);
  EXPECT_EQ(Index().value(), 0);
  // Written as a bare number, without the quotes the enums get.
  EXPECT_EQ(Kel::valueToStrep(Index(7)).str(), "7");
  EXPECT_EQ(Kel::valueToStrep(Index(63)).str(), "63");
}

TEST(KelSmVocabulary, PendingCallsCompoundIndexTextForm) {
  EXPECT_EQ(Kel::valueToStrep(Key(Kel::authM_, 3)).str(), kKeyPrefix + "'authM', 'index1': 3})");
  // index1 is written unsigned, so the largest value appears as 4294967295 and not as -1.
  EXPECT_EQ(Kel::valueToStrep(Key(Kel::genRandomNumber_, 4294967295u)).str(),
            kKeyPrefix + "'genRandomNumber', 'index1': 4294967295})");

  // Keys have to survive a round trip even when the command has no name, hence 7 and the two
  // values with the top bit set. The key's reader must therefore accept whatever its writer
  // produces for such a command.
  const std::vector<Key> keys = {
      Key(),
      Key(Kel::m2Information_, 0),
      Key(Kel::genRandomNumber_, 1),
      Key(Kel::authM_, 3),
      Key(Kel::authM_, std::numeric_limits<Vex::U32>::max()),
      Key(static_cast<Kel::KelCmd>(7), 12),
      Key(static_cast<Kel::KelCmd>(0x80000000u), 5),
      Key(static_cast<Kel::KelCmd>(0xFFFFFFFFu), 6),
  };
  for (const auto& k : keys) {
    const Vex::String8 text = Kel::valueToStrep(k);
    EXPECT_EQ(Vex::strepToValue<Key>(text), k) << text;
  }
}

// The attributes may come in either order, be missing or be repeated: a missing one is left at
// zero and the last of a repeated one wins, so index1 given as 1 and then 2 reads as 2. Blanks,
// tabs and newlines may stand between tokens.
TEST(KelSmVocabulary, PendingCallsCompoundIndexReader) {
  struct Case {
    std::string text;
    Key want;
    std::string error;  // kNoThrow, or the exact message; "*..." means "contains"
  };
  const std::string p = kKeyPrefix;
  // index1 wraps to 32 bits instead of being refused: -1 reads as 4294967295 and 4294967297 as 1.
  // Text that stops inside the braces gets the premature-end message, while a missing comma or
  // closing parenthesis is reported as something expected.
  const std::vector<Case> cases = {
      {p + "'authM', 'index1': 3})", Key(Kel::authM_, 3), kNoThrow},
      {" Value ( 'Kel::KelSm::PendingCallsCompoundIndex' , ** { 'index0' : 'authM' , 'index1' : 3 } ) ",
       Key(Kel::authM_, 3), kNoThrow},
      {"Value\n(\t'Kel::KelSm::PendingCallsCompoundIndex',**{'index0':'authM','index1':3})", Key(Kel::authM_, 3),
       kNoThrow},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index1': 9})", Key(static_cast<Kel::KelCmd>(0), 9),
       kNoThrow},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index0': 'authM'})", Key(Kel::authM_, 0), kNoThrow},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index1': 8, 'index0': 'genRandomNumber'})",
       Key(Kel::genRandomNumber_, 8), kNoThrow},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index1': 1, 'index0': 'authM', 'index1': 2})",
       Key(Kel::authM_, 2), kNoThrow},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {})", Key(), kNoThrow},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index1': -1})",
       Key(static_cast<Kel::KelCmd>(0), 0xFFFFFFFFu), kNoThrow},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index1': 4294967297})",
       Key(static_cast<Kel::KelCmd>(0), 1), kNoThrow},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {'index2': 1})", Key(),
       "PendingCallsCompoundIndex has no such attribute: index2"},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {", Key(),
       "premature end of value type PendingCallsCompoundIndex"},
      {"Value('Kel::KelSm::PendingCallsCompoundIndex', ** {  ", Key(),
       "premature end of value type PendingCallsCompoundIndex"},
      {p + "'authM'", Key(), "premature end of value type PendingCallsCompoundIndex"},
      {p + "'bogus', 'index1': 3})", Key(), "*index0"},
      {p + "'authM', 'index1': x})", Key(), "*index1"},
      {p + "'authM' 'index1': 3})", Key(), "*expected"},
      {p + "'authM', 'index1': 3}", Key(), "*expected"},
      {"Value('Kel::KelSm::Other', ** {})", Key(), "*expected"},
      {"", Key(), "*expected"},
  };
  for (const auto& c : cases) {
    std::vector<char> exact(c.text.begin(), c.text.end());
    const char* pos = exact.data();
    const char* end = pos + exact.size();
    Key got;
    std::string err = rangeMessage([&] { got = Key(pos, end); });
    // Checked before looking at the outcome, so it also holds for texts that are refused partway.
    EXPECT_LE(pos, end) << c.text;
    if (c.error == kNoThrow) {
      EXPECT_EQ(err, kNoThrow) << c.text;
      EXPECT_EQ(got, c.want) << c.text << " read as " << got;
      // On success nothing may be left over, including the blank that ends the second row; the
      // constructor takes trailing blanks itself.
      EXPECT_EQ(pos, end) << c.text;
    } else if (c.error[0] == '*') {
      // Drops the leading star and searches for the rest, for messages whose full wording is not
      // pinned here.
      EXPECT_NE(err.find(c.error.substr(1)), std::string::npos) << c.text << ": " << err;
    } else {
      EXPECT_EQ(err, c.error) << c.text;
    }
  }
  // The reader stops after the closing parenthesis and its blanks; a
  // whole-text read refuses what follows.
  EXPECT_EQ(rangeMessage([&] { Vex::strepToValue<Key>(p + "'authM', 'index1': 3}) x"); }),
            "junk at column " + std::to_string(p.size() + 23) + " deserializing " + p + "'authM', 'index1': 3}) x");
}

TEST(KelSmVocabulary, PendingCallsCompoundIndexOrder) {
  const Key gen1(Kel::genRandomNumber_, 1);
  const Key gen2(Kel::genRandomNumber_, 2);
  // Would sort below gen1 and gen2 if index1 were compared as signed, because its bits would then
  // mean -1.
  const Key genMax(Kel::genRandomNumber_, std::numeric_limits<Vex::U32>::max());
  const Key auth0(Kel::authM_, 0);
  // Has the top bit set in index0, which is compared as signed, so this key sorts before the
  // default one.
  const Key negative(static_cast<Kel::KelCmd>(0x80000000u), 9);
  struct Case {
    Key a, b;
    int order;  // -1: a < b, 0: equal, 1: a > b
  };
  // index0 decides first and index1 only breaks ties: genMax comes before auth0 despite its larger
  // index1, and m2Information with 5 comes before genRandomNumber with 1.
  const std::vector<Case> cases = {
      {gen1, gen1, 0},       {gen1, gen2, -1},  {gen2, gen1, 1},   {gen2, genMax, -1},
      {genMax, auth0, -1},   {auth0, gen1, 1},  {negative, gen1, -1}, {negative, Key(), -1},
      {Key(Kel::m2Information_, 5), gen1, -1},
  };
  for (const auto& c : cases) {
    const std::string what = Kel::valueToStrep(c.a).str() + " vs " + Kel::valueToStrep(c.b).str();
    // All six operators are checked against the one expected order, so a pair cannot, for
    // instance, be both equal and less.
    EXPECT_EQ(c.a == c.b, c.order == 0) << what;
    EXPECT_EQ(c.a != c.b, c.order != 0) << what;
    EXPECT_EQ(c.a < c.b, c.order < 0) << what;
    EXPECT_EQ(c.a <= c.b, c.order <= 0) << what;
    EXPECT_EQ(c.a > c.b, c.order > 0) << what;
    EXPECT_EQ(c.a >= c.b, c.order >= 0) << what;
  }
}

}  // namespace
