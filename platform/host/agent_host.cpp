// The agent host on the simulated platform: loads an agent library, starts
// the agent through its exported factory, runs the activity loop in real time
// until a signal or the end of the run, releases the agent and reports what
// the platform's entities hold and where the ring trace is. See
// `agent-host --help`.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_options.h"
#include "ledger/ledger.h"
#include "ringlog/ringlog.h"
#include "sim/simulated_platform.h"
#include "vex/activity.h"

namespace {

void say(const std::string& text) { std::fprintf(stderr, "agent-host: %s\n", text.c_str()); }

// The loaded library, closed when the host is done with everything that
// might still hold code or data of it.
class Library {
 public:
  explicit Library(void* handle) : handle_(handle) {}
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* handle() const { return handle_; }

 private:
  void* handle_;
};

// Signals reach the loop through a pipe: the handler only writes the signal
// number, and the loop stops when it reads it.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signo) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  if (signalPipe[1] >= 0) (void)!::write(signalPipe[1], &b, 1);
  errno = saved;
}

class SignalWatch : public Vex::FileDescriptor::NotifieeConst {
 public:
  int received() const { return received_; }
  void onReadableCount() override {
    unsigned char b[16];
    ssize_t n = 0;
    while ((n = ::read(signalPipe[0], b, sizeof b)) > 0) received_ = b[n - 1];
    if (received_ != 0) Vex::activityManager()->stopIs(true);
  }

 private:
  int received_ = 0;
};

// Installs the handlers for the host's lifetime and puts the old ones back.
class SignalScope {
 public:
  SignalScope() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
    fd_ = Vex::VFPtrInterface::allocate<Vex::FileDescriptor>("agentHostSignals");
    watch_ = Vex::VFPtrInterface::allocate<SignalWatch>();
    watch_->notifierIs(fd_);
    watch_->isRegisteredNotifieeIs(true);
    fd_->descriptorIs(signalPipe[0]);
    fd_->notifyOnReadableIs(true);
  }
  ~SignalScope() {
    watch_->isRegisteredNotifieeIs(false);
    fd_->notifyOnReadableIs(false);
    fd_->descriptorIs(-1);
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  int received() const { return watch_->received(); }

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  Vex::Ptr<Vex::FileDescriptor> fd_;
  Vex::Ptr<SignalWatch> watch_;
};

// Runs `work` when the activity clock reaches `at`.
class Timer : public Vex::Clock::NotifieeConst {
 public:
  Timer(double at, std::function<void()> work) : work_(std::move(work)) {
    notifierIs(Vex::activityManager()->clock());
    timeMinIs(at);
    isRegisteredNotifieeIs(true);
  }
  ~Timer() override { isRegisteredNotifieeIs(false); }
  void workIs(std::function<void()> work) { work_ = std::move(work); }
  void onTime() override {
    if (work_) work_();
  }

 private:
  std::function<void()> work_;
};

// The --json file, opened before the run so that a path that cannot be
// written fails at once instead of after the run. Opening does not wait for
// the reader of a FIFO: without one the open fails.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with the reason in `error`.
  bool open(const std::string& path, std::string& error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd_ < 0 || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) return failed(error);
    return true;
  }
  bool write(const Vex::String8& text, std::string& error) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(error);
      done += static_cast<std::size_t>(n);
    }
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || failed(error);
  }

 private:
  bool failed(std::string& error) const {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  std::string path_;
  int fd_ = -1;
};

// Unless RINGLOGDIR names a folder or RINGLOG_DISABLE switches the ring trace
// off, the ring trace of a run goes in a folder of the host's own, which goes
// with everything in it when the host ends: a run leaves nothing behind, and
// two runs never share a file.
class RingTraceFolder {
 public:
  RingTraceFolder() {
    if (std::getenv("RINGLOGDIR") || std::getenv("RINGLOG_DISABLE")) return;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/agent-host.XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a folder for the ring trace: " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
    ::setenv("RINGLOGDIR", path_.c_str(), 1);
  }
  ~RingTraceFolder() {
    if (path_.empty()) return;
    Ringlog::shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    ::unsetenv("RINGLOGDIR");
  }
  RingTraceFolder(const RingTraceFolder&) = delete;
  RingTraceFolder& operator=(const RingTraceFolder&) = delete;

  // The summary's line on the ring trace.
  std::string summary() const {
    const Ringlog::TraceFile* file = Ringlog::theTraceFile;
    if (!file) return "ring trace: none\n";
    const bool ours = !path_.empty() && file->path().rfind(path_ + "/", 0) == 0;
    return "ring trace: " + file->path() + (ours ? " (removed at exit; set RINGLOGDIR to keep it)" : "") + "\n";
  }

 private:
  std::string path_;
};

const char* signalName(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
  }
  return "a signal";
}

// A chip whose command time-out is zero gives every command no time at all;
// chips added while running take the common configuration.
bool anyZeroCommandTimeout(const Sim::PlatformSettings& platform) {
  if (platform.chipConfig.cmdTimeout <= 0) return true;
  for (const auto& [name, config] : platform.chipConfigs)
    if (config.cmdTimeout <= 0) return true;
  return false;
}

int runHost(const AgentHost::Options& opt) {
  std::string error;
  OutputFile json;
  if (!opt.jsonFile.empty() && !json.open(opt.jsonFile, error)) {
    say(error);
    return 1;
  }
  RingTraceFolder ringTrace;
  // Whatever the library leaves behind must be gone before it is closed, so
  // it is opened first and closed last.
  dlerror();
  Library library(dlopen(opt.library.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library.handle()) {
    const char* why = dlerror();
    say("cannot load " + opt.library + ": " + (why ? why : "unknown error"));
    return 1;
  }
  dlerror();
  void* entry = dlsym(library.handle(), opt.factorySymbol.c_str());
  if (!entry) {
    say(opt.library + " has no factory " + opt.factory + "(Vex::Name) (symbol " + opt.factorySymbol + ")");
    return 1;
  }
  // A factory returns a counted reference to its own agent class, which
  // derives from the agent base alone; a counted reference is one pointer
  // whatever it points to, and the agent base sits at the start of the agent,
  // so it is read here as a counted reference to the base.
  using Factory = Vex::Ptr<AgentBase::CAgent> (*)(Vex::Name);
  const auto factory = reinterpret_cast<Factory>(entry);

  if (anyZeroCommandTimeout(opt.platform)) say("warning: a command time-out of 0 makes every command time out");
  // Virtual time moves only when the loop is told, so it must be in place
  // before anything arms a timer.
  if (opt.virtualTime) Vex::activityManager()->manualModeIs(true);
  Sim::SimulatedPlatform platform(opt.platform);
  // A real-time run takes the command engine's pauses in real time, as on
  // hardware; in virtual time they move the clock instead.
  if (platform.kernel()) platform.kernel()->realSleepIs(!opt.virtualTime);
  // Left at the kernel's default of 50 us, a timed wait may end that late; the
  // loop waits to the microsecond for bus transactions a fraction of a
  // millisecond long.
  if (!opt.virtualTime) ::prctl(PR_SET_TIMERSLACK, 1000UL);
  SignalScope signals;
  int rc = 0;
  std::optional<Sim::SimulatedPlatform::KernelFigures> atEndOfRun;
  {
    Vex::Ptr<AgentBase::CAgent> agent;
    try {
      agent = factory(opt.agentName);
    } catch (const std::exception& e) {
      say("factory " + opt.factory + " failed: " + e.what());
      return 1;
    } catch (...) {
      say("factory " + opt.factory + " failed with an unknown exception");
      return 1;
    }
    if (!agent) {
      say("factory " + opt.factory + " returned no agent");
      return 1;
    }
    agent->entityManagerIs(platform.entityManager());
    agent->redundancyStatusIs(platform.redundancyStatus());

    std::vector<Vex::Ptr<Timer>> timers;
    try {
      agent->doInit();
      const double start = Vex::now();
      for (const auto& c : opt.changes) {
        timers.push_back(Vex::VFPtrInterface::allocate<Timer>(start + c.at, [&platform, c] {
          const bool done = c.add ? platform.addChip(c.chip) : platform.removeChip(c.chip);
          say(std::string(done ? "" : "not ") + (c.add ? "adding" : "removing") + " chip " + c.chip.str());
        }));
      }
      for (const auto& c : opt.entropySwitches) {
        timers.push_back(Vex::VFPtrInterface::allocate<Timer>(start + c.at, [&platform, c] {
          say(std::string("switching hardware entropy ") + (c.on ? "on" : "off"));
          platform.securityConfig()->entropySourceHardwareIs(c.on);
        }));
      }
      for (const auto& c : opt.standbyChanges) {
        timers.push_back(Vex::VFPtrInterface::allocate<Timer>(start + c.at, [&platform, c] {
          Redundancy::RedundancyStatus& r = *platform.redundancyStatus();
          if (c.standby) {
            // The standby rule is evaluated when the mode changes.
            r.protocolIs(Redundancy::protocolSso_);
            r.modeIs(r.mode() == Redundancy::modeStandbyWarm_ ? Redundancy::modeStandbyCold_
                                                              : Redundancy::modeStandbyWarm_);
          } else {
            r.modeIs(Redundancy::modeActive_);
          }
          say(c.standby ? "supervisor on standby" : "supervisor active");
        }));
      }
      platform.startClients();
      if (opt.entropyDrain > 0 && platform.kernel()) {
        // The pool drains in steps; each step re-arms the next one.
        constexpr double step = 0.1;
        auto* kernel = platform.kernel();
        kernel->drainRateIs(opt.entropyDrain);
        auto drain = Vex::VFPtrInterface::allocate<Timer>(start + step, nullptr);
        Timer* self = drain.ptr();
        drain->workIs([self, kernel, last = start]() mutable {
          const double t = Vex::now();
          kernel->advance(t - last);
          last = t;
          self->timeMinIs(t + step);
        });
        timers.push_back(drain);
      }
      say("running " + opt.library +
          (opt.forever ? " until stopped" : " for " + std::string(Vex::format("%g", opt.duration).str()) + " s") +
          (opt.virtualTime ? " of virtual time" : "") +
          " on " + std::to_string(platform.chipNames().size()) + " simulated chip(s)");
      if (opt.virtualTime) {
        if (Vex::activityManager()->advanceTo(start + opt.duration) == Vex::ActivityManager::Advance::stuck_) {
          say(std::string(Vex::format("virtual time cannot advance: %llu loop turns in a row ran at %g s without the "
                                      "clock moving (events due at one instant for ever); stopping",
                                      static_cast<unsigned long long>(Vex::activityManager()->maxTurnsAtOneInstant()),
                                      Vex::now() - start)
                              .str()));
          rc = 1;
        }
      } else {
        Vex::activityManager()->run(opt.forever ? Vex::infinity : opt.duration);
      }
    } catch (const std::exception& e) {
      say(std::string("agent failed: ") + e.what());
      rc = 1;
    } catch (...) {
      say("agent failed with an unknown exception");
      rc = 1;
    }
    if (signals.received()) say(std::string(signalName(signals.received())) + " received, stopping");
    timers.clear();
    // What the feeder left in the kernel while it ran; releasing the agent
    // undoes it.
    atEndOfRun = platform.kernelFigures();
    agent = nullptr;
  }

  const std::string summary = platform.summary(atEndOfRun).str() + ringTrace.summary();
  std::fwrite(summary.data(), 1, summary.size(), stdout);
  std::fflush(stdout);
  if (!opt.jsonFile.empty() && !json.write(platform.json(atEndOfRun), error)) {
    say(error);
    rc = 1;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  AgentHost::Options options;
  std::string error;
  if (!AgentHost::parseOptions(argc, argv, options, error)) {
    say(error);
    std::fprintf(stderr, "Try 'agent-host --help'.\n");
    return 2;
  }
  if (options.help) {
    std::fputs(AgentHost::usage().c_str(), stdout);
    return 0;
  }
  try {
    return runHost(options);
  } catch (const std::exception& e) {
    say(e.what());
  } catch (...) {
    say("unknown exception");
  }
  return 1;
}
