// Fuzzer: the text readers. The first byte of the input picks one (counted
// from the digit 0, so that a seed reads "0'idle'"), the rest is its text:
// the driver's enumerations and value types as the framework reads them
// back (each read that succeeds must give a value whose text form reads
// back to it), the VEX_TRACE settings, and the agent host's number readers
// and command line. Bad text may only ever be refused the way each reader
// documents.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "host_options.h"
#include "kel/kel_sm.h"
#include "vex/trace.h"
#include "vex/value.h"

namespace {

using Fuzz::check;
using Kel::KelSm;

// Reads the whole text as a T; a value read must read back from its own
// text form as the same value.
template <class T>
std::optional<T> roundTrip(const Vex::String8& text) {
  std::optional<T> value;
  try {
    value = Vex::strepToValue<T>(text);
  } catch (const Vex::RangeException&) {
    return std::nullopt;
  }
  check(Vex::strepToValue<T>(Kel::valueToStrep(*value)) == *value, "a value read does not read back from its text");
  return value;
}

template <class E>
void enumeration(const Vex::String8& text) {
  roundTrip<E>(text);
  // Any number has a text, a name or the type with the number.
  std::uint32_t n = 0;
  std::memcpy(&n, text.data(), std::min<std::size_t>(sizeof n, text.size()));
  check(!Kel::stringValue(static_cast<E>(n)).empty(), "an enumeration value without a text");
}

// Any key's text form reads back to the same key.
void compoundIndex(const Vex::String8& text) {
  roundTrip<KelSm::PendingCallsCompoundIndex>(text);
  std::uint32_t fields[2] = {};
  std::memcpy(fields, text.data(), std::min(sizeof fields, text.size()));
  const KelSm::PendingCallsCompoundIndex key(static_cast<Kel::KelCmd>(fields[0]), fields[1]);
  check(Vex::strepToValue<KelSm::PendingCallsCompoundIndex>(Kel::valueToStrep(key)) == key,
        "a queue key does not read back from its text");
}

void requestIndex(const Vex::String8& text) {
  if (const auto index = roundTrip<KelSm::RequestIndex>(text)) {
    check(index->value() <= KelSm::RequestIndex::max, "a request index out of range was read");
  }
}

void traceSettings(const Vex::String8& text) {
  for (const Vex::TraceSetting& s : Vex::traceSettingsParse(text.str())) {
    check(!s.facility.empty() && s.facility.str().find('/') == std::string::npos, "a facility name that cannot be");
    check(s.levels != 0 && (s.levels & ~Vex::TraceFacility::allLevels) == 0, "levels that cannot be");
  }
}

bool decimalDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void hostNumbers(const Vex::String8& text) {
  const std::string_view s = text.str();
  Vex::U32 n = 7;
  if (AgentHost::parseU32(s, n)) {
    check(decimalDigits(s) && std::to_string(n) == s.substr(std::min(s.find_first_not_of('0'), s.size() - 1)),
          "a number read that is not the text's");
  } else {
    check(n == 7, "a refused number changed its field");
  }
  double seconds = -1;
  if (AgentHost::parseSeconds(s, seconds)) {
    check(std::isfinite(seconds) && seconds >= 0, "seconds that are not a finite time");
  } else {
    check(seconds == -1, "refused seconds changed their field");
  }
  std::string why;
  const std::string symbol = AgentHost::factorySymbol(s, why);
  check(symbol.empty() != why.empty(), "a factory name neither taken nor refused with a reason");
}

// The text as a command line: arguments separated by NUL bytes.
void hostCommandLine(const Vex::String8& text) {
  std::vector<std::string> args{"agent-host"};
  std::string arg;
  for (char c : text.str()) {
    if (c == '\0') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  args.push_back(arg);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  AgentHost::Options options;
  std::string error;
  const bool taken = AgentHost::parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
  check(taken == error.empty(), "a command line neither taken nor refused with a reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Vex::String8 text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (static_cast<unsigned char>(data[0] - '0') % 10) {
    case 0: enumeration<KelSm::KelState>(text); break;
    case 1: enumeration<KelSm::KelCmdState>(text); break;
    case 2: enumeration<KelSm::ResponseCallback>(text); break;
    case 3: enumeration<Kel::RequestState>(text); break;
    case 4: requestIndex(text); break;
    case 5: compoundIndex(text); break;
    case 6: roundTrip<Kel::KelCmd>(text); break;
    case 7: traceSettings(text); break;
    case 8: hostNumbers(text); break;
    default: hostCommandLine(text); break;
  }
  return 0;
}
