// Catalogued log messages. A message is described once by a LogHandle (key,
// severity, format, explanation, recommended action, rate limit) and logged
// many times with different argument texts. Logged messages go to the
// process's log sink: one line on standard error unless a program installs
// its own sink.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "vex/base.h"

namespace Vex {

// Syslog-like scale: a smaller number is more severe.
enum class LogSeverity : U8 {
  emergency_ = 0,
  alert_ = 1,
  critical_ = 2,
  error_ = 3,
  warning_ = 4,
  notice_ = 5,
  info_ = 6,
  debug_ = 7,
};

// "ERROR", "WARNING", "INFO", ...; an unknown value gives "LogSeverity(%d)".
String8 logSeverityName(LogSeverity severity);

// Recommended actions shared by many messages.
inline constexpr char NoActionRequired[] = "No action is required.";
inline constexpr char CallSupportIfPersists[] =
    "If this message persists, contact your technical support representative.";

// The 32-bit hash that keys rate limits. Stable across processes and builds
// (FNV-1a over the bytes), so a key's hash can be compared between runs.
U32 stringHash(const String8& text);

// Fills the "%s" fields of a printf-style format with the argument texts in
// order. A field without an argument becomes empty text and arguments
// without a field are dropped, so a format and an argument list that do not
// match never read past the arguments. "%%" is a literal percent sign; any
// other conversion is copied as it stands, never interpreted.
String8 logFormat(const String8& format, const String8* args, std::size_t count);

class LogHandle;

// One logged message as a sink receives it.
struct LogRecord {
  const LogHandle* handle = nullptr;
  String8 name;
  LogSeverity severity = LogSeverity::info_;
  U32 keyHash = 0;
  std::vector<String8> args;
  String8 text;  // the format with the arguments filled in
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void onLogRecord(const LogRecord& record) = 0;
};

// Installs the process's log sink and returns the one it replaces (null when
// that was the default). Null restores the default sink, which writes
// "<name> <SEVERITY>: <text>" as one line on standard error. The sink is
// called with no framework lock held.
LogSink* logSinkIs(LogSink* sink);

// The clock of the rate limits, in seconds. An empty function restores the
// default, CLOCK_MONOTONIC. Returns the clock it replaces (empty for the
// default) so that a test can put it back.
using LogClock = std::function<double()>;
LogClock logClockIs(LogClock clock);

class LogHandle {
 public:
  // Most keys whose windows a handle remembers; past it, expired windows are
  // forgotten first and then, if still full, all of them.
  static constexpr std::size_t maxRateLimitKeys = 1024;

  // Rate limit: messages with the same key hash (see okToLog) are counted in
  // windows of rateLimitInterval seconds, and at most rateLimitCount of them
  // are logged per window; the rest are suppressed and counted.
  //  - rateLimitInterval: window length in seconds; 0 (or anything not
  //    positive) switches the limit off, and every message is logged.
  //  - rateLimitCount: messages per key and window, rounded down; anything
  //    below 1 counts as 1.
  //  - rateLimitArgs: how many leading arguments form a message's
  //    rate-limit key; 0 gives every message of the handle one shared key.
  LogHandle(const String8& name, LogSeverity severity, const String8& format,
            const String8& explanation, const String8& recommendedAction,
            double rateLimitInterval, double rateLimitCount, U8 rateLimitArgs);
  ~LogHandle();
  LogHandle(const LogHandle&) = delete;
  LogHandle& operator=(const LogHandle&) = delete;

  const String8& name() const { return name_; }
  LogSeverity severity() const { return severity_; }
  const String8& format() const { return format_; }
  const String8& explanation() const { return explanation_; }
  const String8& recommendedAction() const { return recommendedAction_; }
  double rateLimitInterval() const { return rateLimitInterval_; }
  double rateLimitCount() const { return rateLimitCount_; }
  U8 rateLimitArgs() const { return rateLimitArgs_; }
  // Hash of the name; callers mix it into their keys so that equal argument
  // texts of different messages do not share a window.
  U32 idHash() const { return idHash_; }

  // Whether a message with this key may be logged now; a yes takes one place
  // in the key's current window.
  bool okToLog(U32 keyHash);
  // Messages refused by okToLog since the handle was built.
  U64 suppressedCount() const;

  // Formats the message and hands it to the log sink. args may be null only
  // with count 0.
  void log(U32 keyHash, const String8* args, std::size_t count) const;
  void log(U32 keyHash, const std::vector<String8>& args) const {
    log(keyHash, args.data(), args.size());
  }

  // Handles alive now, in the order in which they were built.
  static std::vector<const LogHandle*> handles();

 private:
  struct Window {
    double start = 0.0;
    U64 count = 0;
  };

  const String8 name_;
  const LogSeverity severity_;
  const String8 format_;
  const String8 explanation_;
  const String8 recommendedAction_;
  const double rateLimitInterval_;
  const double rateLimitCount_;
  const U8 rateLimitArgs_;
  const U32 idHash_;
  const double windowLength_;  // 0: no limit
  const U64 windowCount_;

  mutable std::mutex mutex_;
  std::map<U32, Window> windows_;
  U64 suppressed_ = 0;
};

}  // namespace Vex
