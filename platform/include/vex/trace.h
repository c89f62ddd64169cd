// Debug tracing by facility and level. A facility is a named set of
// switches (one on switch, one per level 0 to 9) shared by every
// TraceHandle of that name in the process. Levels are chosen at run time
// through the environment variable VEX_TRACE, read once at first use:
//
//   VEX_TRACE="Kel/0-9"         every level of facility Kel
//   VEX_TRACE="Kel/0,2,5"       levels 0, 2 and 5
//   VEX_TRACE="Kel"             every level
//   VEX_TRACE="*/0-2,Foo/9"     levels 0 to 2 of every facility, and 9 of Foo
//
// Entries are separated by commas; a comma followed by a level or a level
// range continues the entry before it. Entries that do not parse are
// ignored. A record goes to the trace sink, by default one line on standard
// error: "<facility>/<level> <unit>:<line> <function> <object>: <text>".
#pragma once

#include <atomic>
#include <ostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "vex/base.h"

namespace Vex {

class TraceFacility {
 public:
  static constexpr int levelCount = 10;
  static constexpr U16 allLevels = (1u << levelCount) - 1;

  // Use traceFacility() or a TraceHandle; facilities are never destroyed.
  TraceFacility(const String8& name, bool defaultOn);
  TraceFacility(const TraceFacility&) = delete;
  TraceFacility& operator=(const TraceFacility&) = delete;

  const String8& name() const { return name_; }
  bool defaultOn() const { return defaultOn_; }

  bool on() const { return on_.load(std::memory_order_relaxed); }
  void onIs(bool on) { on_.store(on, std::memory_order_relaxed); }

  // A level outside 0 to 9 reads as off and cannot be switched on.
  bool level(int level) const {
    return level >= 0 && level < levelCount &&
           ((levels_.load(std::memory_order_relaxed) >> level) & 1u) != 0;
  }
  void levelIs(int level, bool on);
  U16 levels() const { return levels_.load(std::memory_order_relaxed); }
  void levelsIs(U16 mask) { levels_.store(mask & allLevels, std::memory_order_relaxed); }

  // A record at this level is written: the on switch and the level's switch.
  bool enabled(int level) const { return on() && this->level(level); }

 private:
  const String8 name_;
  const bool defaultOn_;
  std::atomic<bool> on_{false};
  std::atomic<U16> levels_{0};
};

// The process's facility of that name, created on first use with its
// switches taken from the trace settings. defaultOn matters only when the
// facility is created: a facility that the settings do not name then starts
// with its on switch and level 0 set; otherwise it starts silent.
TraceFacility& traceFacility(const String8& name, bool defaultOn = false);

class TraceHandle {
 public:
  // defaultOn: see traceFacility().
  TraceHandle(const String8& name, bool defaultOn);
  ~TraceHandle();
  TraceHandle(const TraceHandle&) = delete;
  TraceHandle& operator=(const TraceHandle&) = delete;

  const String8& name() const { return facility_->name(); }
  TraceFacility& facility() const { return *facility_; }

  // How many handles of that name the process has built so far.
  static U64 builtCount(const String8& name);

 private:
  TraceFacility* const facility_;
};

// When set, every trace point reached writes its record here as well,
// including points whose level is off. Null by default.
extern std::ostream* coverageStream_;

struct TraceRecord {
  String8 facility;
  int level = 0;
  String8 unit;
  int line = 0;
  String8 function;
  String8 object;
  String8 text;
};

// "<facility>/<level> <unit>:<line> <function> <object>: <text>", with line
// breaks in the parts written as \n so that a record stays one line.
String8 traceRecordLine(const TraceRecord& record);

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void onTraceRecord(const TraceRecord& record) = 0;
};

// Installs the process's trace sink and returns the one it replaces (null
// when that was the default). Null restores the default sink, standard error.
TraceSink* traceSinkIs(TraceSink* sink);

// Writes one record: when enabled, to the trace sink; in any case to the
// coverage stream when it is set. Called by trace points with the text they
// composed.
void traceHelper(TraceFacility& facility, const String8& objectName,
                 const std::ostringstream& text, int level, bool enabled, const char* unit,
                 int line, const char* function);

// One entry of the trace settings. The facility "*" stands for every one.
struct TraceSetting {
  String8 facility;
  U16 levels = 0;
  friend bool operator==(const TraceSetting&, const TraceSetting&) = default;
};

// The entries of a VEX_TRACE text; entries that do not parse are left out.
std::vector<TraceSetting> traceSettingsParse(std::string_view text);

// Replaces the settings taken from VEX_TRACE by those of text and applies
// them to every facility, those already created included (switches set by
// a program are overwritten).
void traceSettingsIs(std::string_view text);

}  // namespace Vex

// One trace point. The text is a stream expression ("n: " << n), the last
// argument so that commas in it need no parentheses. It is composed only
// when the level is on or a coverage stream is set, in a stream of 12
// significant digits; objectName is evaluated only then too.
#define VEX_TRACE_POINT(handle, level, objectName, unit, ...)                             \
  do {                                                                                    \
    ::Vex::TraceFacility& vexTraceFacility_ = (handle).facility();                        \
    const int vexTraceLevel_ = (level);                                                   \
    const bool vexTraceEnabled_ = vexTraceFacility_.enabled(vexTraceLevel_);              \
    if (vexTraceEnabled_ || ::Vex::coverageStream_ != nullptr) {                          \
      std::ostringstream vexTraceText_;                                                   \
      vexTraceText_.precision(12);                                                        \
      vexTraceText_ << __VA_ARGS__;                                                       \
      ::Vex::traceHelper(vexTraceFacility_, (objectName), vexTraceText_, vexTraceLevel_,  \
                         vexTraceEnabled_, (unit), __LINE__, __func__);                   \
    }                                                                                     \
  } while (false)
