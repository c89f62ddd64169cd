/*
 * Decides which trace messages are let through and where they go. Facilities are created by name
 * on first use and get a level mask from settings read once from VEX_TRACE, which traceSettingsIs
 * can replace later for existing facilities too. traceHelper turns a message into a record, copies
 * it to the coverage stream if one is set and, when enabled, passes it to the sink or else to
 * standard error. One mutex guards the settings, the facilities, the handle counts and the sink
 * pointer.
 */
#include "vex/trace.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Vex {

// Receives the records of disabled trace points too; null turns it off.
std::ostream* coverageStream_ = nullptr;

namespace {

// Leaked on purpose: trace handles are static objects of libraries and
// trace points may run while statics are being destroyed.
struct TraceState {
  std::mutex mutex;
  std::once_flag settingsRead;
  std::vector<TraceSetting> settings;
  // Handles keep pointers to these facilities, so an entry must not be erased or replaced.
  std::map<String8, std::unique_ptr<TraceFacility>> facilities;
  std::map<String8, U64> handlesBuilt;
  TraceSink* sink = nullptr;
};

TraceState& state() {
  static TraceState* s = new TraceState;
  return *s;
}

// Call this without holding the state mutex: the first call locks it, and a std::mutex cannot be
// locked twice by one thread.
void readSettingsOnce() {
  std::call_once(state().settingsRead, [] {
    std::vector<TraceSetting> settings = traceSettingsParse(System::getenv("VEX_TRACE").str());
    std::lock_guard<std::mutex> lock(state().mutex);
    state().settings = std::move(settings);
  });
}

// Caller holds the state mutex.
void applySettings(TraceFacility& f, const std::vector<TraceSetting>& settings) {
  U16 mask = 0;
  bool named = false;
  for (const TraceSetting& s : settings) {
    if (s.facility == String8("*") || s.facility == f.name()) {
      named = true;
      mask = static_cast<U16>(mask | s.levels);
    }
  }
  // The default, level 0 alone, counts only when no entry matches the facility.
  if (!named && f.defaultOn()) mask = 1;
  f.levelsIs(mask);
  f.onIs(mask != 0);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Looks at the characters only: "42" and "--" pass here, and parseLevelItem then turns them into
// 0.
bool isLevelItem(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// A level 0 to 9, written as plain decimal digits; -1 when it is not one.
int parseLevel(std::string_view s) {
  if (s.empty() || s.size() > 2) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v < TraceFacility::levelCount ? v : -1;
}

// "5" or "2-7"; 0 when the item does not parse.
U16 parseLevelItem(std::string_view s) {
  const std::size_t dash = s.find('-');
  int lo;
  int hi;
  if (dash == std::string_view::npos) {
    lo = hi = parseLevel(s);
  } else {
    lo = parseLevel(s.substr(0, dash));
    hi = parseLevel(s.substr(dash + 1));
  }
  // "2-7" goes on to give bits 2 to 7, mask 0xfc, while "7-2" and "-3" give 0.
  if (lo < 0 || hi < 0 || lo > hi) return 0;
  U16 mask = 0;
  for (int l = lo; l <= hi; ++l) mask = static_cast<U16>(mask | (1u << l));
  return mask;
}

bool validFacilityName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c == '/' || c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}


void writeToStderr(const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  // A write may take only part of the line, so the loop carries on from there; an error drops the
  // rest.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

TraceFacility::TraceFacility(const String8& name, bool defaultOn)
    : name_(name), defaultOn_(defaultOn) {}

void TraceFacility::levelIs(int level, bool on) {
  if (level < 0 || level >= levelCount) return;
  const U16 bit = static_cast<U16>(1u << level);
  if (on) {
    // An atomic update of one bit, so threads changing different levels do not undo each other.
    levels_.fetch_or(bit, std::memory_order_relaxed);
  } else {
    levels_.fetch_and(static_cast<U16>(~bit), std::memory_order_relaxed);
  }
}

TraceFacility& traceFacility(const String8& name, bool defaultOn) {
  readSettingsOnce();
  std::lock_guard<std::mutex> lock(state().mutex);
  auto& slot = state().facilities[name];
  // Only the first call for a name creates the facility, so defaultOn has no effect in later
  // calls.
  if (!slot) {
    slot = std::make_unique<TraceFacility>(name, defaultOn);
    applySettings(*slot, state().settings);
  }
  return *slot;
}

TraceHandle::TraceHandle(const String8& name, bool defaultOn)
    : facility_(&traceFacility(name, defaultOn)) {
  // traceFacility has released the mutex by now, so it can be locked again. The count is of
  // handles ever built; destroying one does not lower it.
  std::lock_guard<std::mutex> lock(state().mutex);
  ++state().handlesBuilt[name];
}

TraceHandle::~TraceHandle() = default;

U64 TraceHandle::builtCount(const String8& name) {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto it = state().handlesBuilt.find(name);
  return it == state().handlesBuilt.end() ? 0 : it->second;
}

// Gives lines of the form "Kel/3 unit.cpp:42 function object: text".
String8 traceRecordLine(const TraceRecord& r) {
  std::string line;
  appendOneLine(line, r.facility.str());
  line += '/';
  line += std::to_string(r.level);
  line += ' ';
  appendOneLine(line, r.unit.str());
  line += ':';
  line += std::to_string(r.line);
  line += ' ';
  appendOneLine(line, r.function.str());
  line += ' ';
  appendOneLine(line, r.object.str());
  line += ": ";
  appendOneLine(line, r.text.str());
  return String8(std::move(line));
}

// Returns the previous sink so that a caller can put it back; null sends records to standard
// error.
TraceSink* traceSinkIs(TraceSink* sink) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return std::exchange(state().sink, sink);
}

void traceHelper(TraceFacility& facility, const String8& objectName,
                 const std::ostringstream& text, int level, bool enabled, const char* unit,
                 int line, const char* function) {
  TraceRecord record;
  record.facility = facility.name();
  record.level = level;
  record.unit = String8(unit);
  record.line = line;
  record.function = String8(function);
  record.object = objectName;
  record.text = String8(text.str());
  if (std::ostream* coverage = coverageStream_) {
    *coverage << traceRecordLine(record) << '\n';
  }
  if (!enabled) return;
  TraceSink* sink;
  {
    // The lock covers only the copy of the pointer, so a sink may itself call functions that take
    // the mutex. Another thread may still be using a sink just replaced, so it must outlive such
    // calls.
    std::lock_guard<std::mutex> lock(state().mutex);
    sink = state().sink;
  }
  if (sink) {
    sink->onTraceRecord(record);
  } else {
    writeToStderr(traceRecordLine(record).str() + '\n');
  }
}

// Splits at commas, where a bare level item adds to the entry before it: "Kel/1,3-4,Foo" gives Kel
// mask 0x1a and Foo all levels.
std::vector<TraceSetting> traceSettingsParse(std::string_view text) {
  std::vector<TraceSetting> out;
  // The entry that a bare level item continues; none after an entry that
  // named no levels ("Kel") or one that did not parse.
  bool continuing = false;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view token = trim(text.substr(0, comma));
    if (isLevelItem(token)) {
      // continuing is set only right after an entry was added, so out is not empty here. A level
      // item with nothing to continue is dropped.
      if (continuing) out.back().levels = static_cast<U16>(out.back().levels | parseLevelItem(token));
    } else if (!token.empty()) {
      const std::size_t slash = token.find('/');
      const std::string_view name = trim(token.substr(0, slash));
      continuing = false;
      if (validFacilityName(name)) {
        if (slash == std::string_view::npos) {
          out.push_back(TraceSetting{String8(name), TraceFacility::allLevels});
        } else {
          const std::string_view item = trim(token.substr(slash + 1));
          // A bad item still makes an entry, with no levels, so that later items can fill it:
          // "Kel/x,3" ends as Kel level 3.
          out.push_back(TraceSetting{String8(name), isLevelItem(item) ? parseLevelItem(item) : U16{0}});
          continuing = true;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Has to wait for the end, as a later item may still add levels. Without its entry, a facility
  // keeps its default.
  std::erase_if(out, [](const TraceSetting& s) { return s.levels == 0; });
  return out;
}

void traceSettingsIs(std::string_view text) {
  // Uses up the one reading of the environment first, or a later first use of a facility would
  // overwrite the settings given here.
  readSettingsOnce();
  std::vector<TraceSetting> settings = traceSettingsParse(text);
  std::lock_guard<std::mutex> lock(state().mutex);
  state().settings = std::move(settings);
  // Each mask is worked out afresh, so a facility that is no longer named goes back to its
  // default.
  for (auto& [name, facility] : state().facilities) applySettings(*facility, state().settings);
}

}  // namespace Vex
