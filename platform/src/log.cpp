/*
 * Formats log messages, limits their rate and delivers them to an installed sink, or to stderr
 * when there is none. Sink, clock and the list of live handles are process-wide and share one
 * mutex, while each LogHandle guards its rate windows with its own. okToLog and log are separate
 * steps: log does no limiting itself, so callers ask okToLog first.
 */
#include "vex/log.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

namespace Vex {

namespace {

double monotonicSeconds() {
  // The monotonic clock is not moved by changes to the wall-clock time.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Process-wide state lives in leaked objects: log handles are static objects
// of libraries and may be destroyed after this unit's statics would be.
struct LogState {
  std::mutex mutex;
  LogSink* sink = nullptr;
  LogClock clock;
  std::vector<const LogHandle*> handles;
};

LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

double now() {
  LogClock clock;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // The clock is copied and then called outside the lock, so a clock function that itself uses
    // the logging state does not deadlock.
    clock = state().clock;
  }
  return clock ? clock() : monotonicSeconds();
}


void writeToStderr(const LogRecord& record) {
  std::string line;
  appendOneLine(line, record.name.str());
  line += ' ';
  line += logSeverityName(record.severity).str();
  line += ": ";
  appendOneLine(line, record.text.str());
  line += '\n';
  // One write per record so that concurrent writers do not interleave lines.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // A failed write abandons the rest of the record, as there is nowhere left to report it.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

double windowLengthFor(double interval) {
  // A length of 0 turns limiting off in okToLog.
  return (interval > 0.0) ? interval : 0.0;  // NaN compares false
}

U64 windowCountFor(double count) {
  if (!(count >= 1.0)) return 1;  // also catches NaN
  // Casting a double too large for U64 is undefined, so huge counts are capped. Below that, 2.9
  // becomes 2 and 0.5 has already become 1.
  if (count >= 1e18) return U64{1000000000000000000ULL};
  return static_cast<U64>(std::floor(count));
}

}  // namespace

String8 logSeverityName(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::emergency_: return "EMERGENCY";
    case LogSeverity::alert_: return "ALERT";
    case LogSeverity::critical_: return "CRITICAL";
    case LogSeverity::error_: return "ERROR";
    case LogSeverity::warning_: return "WARNING";
    case LogSeverity::notice_: return "NOTICE";
    case LogSeverity::info_: return "INFO";
    case LogSeverity::debug_: return "DEBUG";
  }
  return format("LogSeverity(%d)", static_cast<int>(severity));
}

// 32-bit FNV-1a; the multiplication is meant to wrap.
U32 stringHash(const String8& text) {
  U32 h = 2166136261u;
  for (unsigned char c : text.str()) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Fills each %s with the next argument and turns %% into a percent sign. Missing arguments become
// empty and extra ones are ignored: "%s of %s" with the single argument "3" gives "3 of ". A
// trailing percent or an unknown pair such as "%d" is kept as written.
String8 logFormat(const String8& fmt, const String8* args, std::size_t count) {
  if (args == nullptr) count = 0;
  const std::string& f = fmt.str();
  std::string out;
  out.reserve(f.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 == f.size()) {
      out += f[i];
      continue;
    }
    const char c = f[i + 1];
    if (c == 's') {
      if (next < count) out += args[next].str();
      ++next;
      ++i;
    } else if (c == '%') {
      out += '%';
      ++i;
    } else {
      out += '%';
    }
  }
  return String8(std::move(out));
}

LogSink* logSinkIs(LogSink* sink) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // Returns the previous sink so that a caller can put it back later.
  return std::exchange(state().sink, sink);
}

LogClock logClockIs(LogClock clock) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return std::exchange(state().clock, std::move(clock));
}

LogHandle::LogHandle(const String8& name, LogSeverity severity, const String8& format,
                     const String8& explanation, const String8& recommendedAction,
                     double rateLimitInterval, double rateLimitCount, U8 rateLimitArgs)
    : name_(name),
      severity_(severity),
      format_(format),
      explanation_(explanation),
      recommendedAction_(recommendedAction),
      rateLimitInterval_(rateLimitInterval),
      rateLimitCount_(rateLimitCount),
      rateLimitArgs_(rateLimitArgs),
      idHash_(stringHash(name)),
      windowLength_(windowLengthFor(rateLimitInterval)),
      windowCount_(windowCountFor(rateLimitCount)) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().handles.push_back(this);
}

LogHandle::~LogHandle() {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto& hs = state().handles;
  // A destroyed handle must leave the list, which holds plain pointers.
  hs.erase(std::remove(hs.begin(), hs.end(), this), hs.end());
}

std::vector<const LogHandle*> LogHandle::handles() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().handles;
}

// Counts messages per key in fixed windows that start with the key's first message. With length 10
// and count 2, messages at 0 and 1 pass, one at 5 is suppressed, and one at 10 opens a new window
// and passes.
bool LogHandle::okToLog(U32 keyHash) {
  if (windowLength_ == 0.0) return true;
  // now() takes the global mutex, so it is called before mutex_ to avoid holding both.
  const double t = now();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(keyHash);
  if (it == windows_.end()) {
    // Keeps the map bounded. Expired windows go first; if that frees nothing, all are cleared and
    // their keys start counting afresh.
    if (windows_.size() >= maxRateLimitKeys) {
      std::erase_if(windows_, [&](const auto& kv) {
        return t < kv.second.start || t - kv.second.start >= windowLength_;
      });
      if (windows_.size() >= maxRateLimitKeys) windows_.clear();
    }
    it = windows_.emplace(keyHash, Window{t, 0}).first;
  }
  Window& w = it->second;
  // A clock that went back starts a new window rather than holding one open.
  if (t < w.start || t - w.start >= windowLength_) {
    w.start = t;
    w.count = 0;
  }
  if (w.count < windowCount_) {
    ++w.count;
    return true;
  }
  ++suppressed_;
  return false;
}

U64 LogHandle::suppressedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suppressed_;
}

void LogHandle::log(U32 keyHash, const String8* args, std::size_t count) const {
  // A null array counts as no arguments, whatever count says.
  if (args == nullptr) count = 0;
  LogRecord record;
  record.handle = this;
  record.name = name_;
  record.severity = severity_;
  record.keyHash = keyHash;
  record.args.assign(args, args + count);
  record.text = logFormat(format_, args, count);
  LogSink* sink;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // The sink is called after the lock is released, so it may log or replace the sink itself.
    sink = state().sink;
  }
  if (sink) {
    sink->onLogRecord(record);
  } else {
    writeToStderr(record);
  }
}

}  // namespace Vex
