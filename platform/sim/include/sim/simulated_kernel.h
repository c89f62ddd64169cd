// A stand-in for the Linux kernel behind Kernel::Interface. Every path is
// taken inside a private temporary folder, so nothing it does reaches the real
// /dev or /proc. "/dev/random" is simulated: its descriptors are real (they can
// be polled by an event loop) and are writable exactly while the simulated
// pool holds fewer bits than the write wake-up threshold, as the kernel does.
// The pool only drains when the owner says so (advance, drain, poolLevelIs);
// there is no real clock. Pauses take their time: see usleep.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/kernel.h"
#include "vex/base.h"

namespace Sim {

// The most recent records of one kind, at most `limit` of them (0: none
// kept), and how many there were in all since the last clear: a long run
// keeps a window of what it did last instead of everything it ever did.
template <class T>
class RecentRecords {
 public:
  using value_type = T;
  using const_iterator = typename std::deque<T>::const_iterator;

  explicit RecentRecords(std::size_t limit) : limit_(limit) {}

  void push_back(T record) {
    ++total_;
    if (limit_ == 0) return;
    if (window_.size() >= limit_) window_.pop_front();
    window_.push_back(std::move(record));
  }
  void clear() {
    window_.clear();
    total_ = 0;
  }
  std::size_t limit() const { return limit_; }
  void limitIs(std::size_t limit) {
    limit_ = limit;
    while (window_.size() > limit_) window_.pop_front();
  }
  // Every record since the last clear, the ones let go included.
  Vex::U64 total() const { return total_; }

  std::size_t size() const { return window_.size(); }
  bool empty() const { return window_.empty(); }
  const_iterator begin() const { return window_.begin(); }
  const_iterator end() const { return window_.end(); }
  const T& operator[](std::size_t i) const { return window_[i]; }
  const T& front() const { return window_.front(); }
  const T& back() const { return window_.back(); }

 private:
  std::deque<T> window_;
  std::size_t limit_;
  Vex::U64 total_ = 0;
};

class SimulatedKernel : public Kernel::Interface {
 public:
  enum class Operation { open, read, write, close, addEntropy, symlink, rename, unlink, usleep };

  // One add-entropy call that was accepted.
  struct AddEntropyCall {
    int fd;
    int entropyCount;  // bits credited, as the caller gave them
    int bufSize;
    std::vector<Vex::U8> bytes;
  };

  // A descriptor that was handed out or given back. `path` is the path as the
  // caller spelled it, `resolvedPath` the one it named after following links.
  struct Descriptor {
    int fd;
    std::string path;
    std::string resolvedPath;
    int flags;
  };

  // One write that took effect.
  struct FileWrite {
    int fd;
    std::string path;
    std::string resolvedPath;
    std::string bytes;
  };

  // Every call made through the interface, in order, with its outcome. `path`
  // is the path named (for descriptor calls the one it was opened with, empty
  // for a descriptor that was not handed out), `path2` the second path of
  // symlink (the link) and rename (the new name).
  struct Call {
    Operation operation;
    int fd;
    std::string path;
    std::string path2;
    long result;
    int error;  // errno after the call, 0 when it succeeded
  };

  static constexpr Vex::U32 defaultPoolSize = 4096;
  static constexpr int defaultReadWakeupThreshold = 64;
  static constexpr int defaultWriteWakeupThreshold = 896;
  // Larger add-entropy buffers are refused rather than read.
  static constexpr int maxEntropyBytes = 512;
  // Links followed in one lookup before giving up with ELOOP, as the kernel.
  static constexpr int maxLinkHops = 40;

  SimulatedKernel();
  ~SimulatedKernel() override;
  SimulatedKernel(const SimulatedKernel&) = delete;
  SimulatedKernel& operator=(const SimulatedKernel&) = delete;

  int open(const char* path, int flags, mode_t mode = 0) override;
  ssize_t read(int fd, void* buf, std::size_t count) override;
  ssize_t write(int fd, const void* buf, std::size_t count) override;
  int close(int fd) override;
  int addEntropy(int fd, const struct rand_pool_info* info) override;
  int symlink(const char* target, const char* linkPath) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int usleep(useconds_t microseconds) override;

  // The folder. A path is taken from the folder's root whether or not it is
  // absolute, and ".." stops at that root as it does at "/".
  const std::string& root() const { return root_; }
  // Where `path` itself lies in the folder; a link there is not followed.
  std::string pathFor(std::string_view path) const;
  // Writes a file in the folder (creating its directories), bypassing the
  // interface: no record, no injected failure.
  void fileContentIs(std::string_view path, std::string_view content);
  // The content of a file in the folder, empty when it cannot be read.
  std::string fileContent(std::string_view path) const;
  // The target of the link at `path`, as stored; empty when it is no link.
  std::string linkTarget(std::string_view path) const;
  std::string entropyLinkTarget() const { return linkTarget(Kernel::entropyLinkPath); }

  // The simulated pool, in bits.
  Vex::U32 poolSize() const { return poolSize_; }
  // Also rewrites the pool-size file and caps the level.
  void poolSizeIs(Vex::U32 bits);
  Vex::U32 poolLevel() const { return poolLevel_; }
  void poolLevelIs(Vex::U32 bits);  // capped at the pool size
  void drain(Vex::U32 bits);        // stops at empty
  double drainRate() const { return drainRate_; }
  void drainRateIs(double bitsPerSecond);
  // Lets `seconds` of simulated time pass, draining at the drain rate.
  void advance(double seconds);

  // The wake-up thresholds live in their files in the folder: writes through
  // the interface and direct edits of the files both take effect. A file that
  // holds no number counts as the default.
  int readWakeupThreshold() const;
  void readWakeupThresholdIs(int bits);
  int writeWakeupThreshold() const;
  void writeWakeupThresholdIs(int bits);
  // What a poll of a "/dev/random" descriptor for writing reports.
  bool poolWantsEntropy() const;

  // Injected failures. The next `times` calls of `operation` naming `path`
  // (empty: any path) return -1 with errno `error` and do nothing else. A
  // path matches as spelled or after following links; descriptor calls match
  // the path the descriptor was opened with, rename either of its paths.
  void failNext(Operation operation, std::string_view path, int error, unsigned times = 1);
  void failAlways(Operation operation, std::string_view path, int error);
  void clearFailures() { failures_.clear(); }

  // A pause in virtual time (the activity loop in manual mode) moves the
  // activity clock on by its length. In real time it returns at once unless
  // real sleeping is switched on, as the host does for a real-time run:
  // tests never sleep.
  bool realSleep() const { return realSleep_; }
  void realSleepIs(bool on) { realSleep_ = on; }

  // Records: of each kind the most recent recordLimit() ones, and the
  // number of all of them.
  static constexpr std::size_t defaultRecordLimit = 4096;
  std::size_t recordLimit() const { return calls_.limit(); }
  void recordLimitIs(std::size_t limit);
  const RecentRecords<AddEntropyCall>& addEntropyCalls() const { return addEntropyCalls_; }
  // The bits the accepted add-entropy calls credited, all of them, however
  // much of it the pool had room for.
  Vex::U64 creditedBits() const { return creditedBits_; }
  // Every pause asked, in microseconds, including ones failed by injection.
  const RecentRecords<useconds_t>& pauses() const { return pauses_; }
  const RecentRecords<Descriptor>& opened() const { return opened_; }
  const RecentRecords<Descriptor>& closed() const { return closed_; }
  const RecentRecords<FileWrite>& writes() const { return writes_; }
  // The recorded writes to descriptors opened on `path`, as spelled or resolved.
  std::vector<FileWrite> writesTo(std::string_view path) const;
  const RecentRecords<Call>& calls() const { return calls_; }
  bool isOpen(int fd) const { return files_.count(fd) != 0; }
  std::vector<int> openDescriptors() const;
  // Forgets the records; open descriptors, files and the pool stay.
  void clearRecords();

 private:
  struct OpenFile {
    std::string path;
    std::string resolvedPath;
    int flags;
    bool device;  // the simulated "/dev/random"
    bool full;    // the device's counter is parked at its maximum
  };
  struct Failure {
    Operation operation;
    std::string path;
    int error;
    unsigned remaining;
    bool always;
  };

  // Follows links inside the folder; the result is a normalised absolute path
  // of the simulated tree. Returns false with errno set on a link loop.
  bool resolve(std::string_view path, bool followLast, std::string& resolved) const;
  std::string realPath(const std::string& resolved) const { return root_ + resolved; }
  bool injectedFailure(Operation operation, const std::string& path, const std::string& resolved,
                       const std::string& path2 = {}, const std::string& resolved2 = {});
  long finish(Operation operation, int fd, const std::string& path, const std::string& path2,
              long result, int error);
  int thresholdFromFile(const char* path, int fallback) const;
  void writeNumber(const char* path, long long value);
  ssize_t writeProcValue(const OpenFile& file, const void* buf, std::size_t count);
  void updateWritability();
  void closeAll();

  std::string root_;
  Vex::U32 poolSize_ = defaultPoolSize;
  Vex::U32 poolLevel_ = 0;
  double drainRate_ = 0;
  double drainCarry_ = 0;
  bool realSleep_ = false;
  int entryErrno_ = 0;
  Vex::U64 randomState_ = 0x9e3779b97f4a7c15ULL;
  std::map<int, OpenFile> files_;
  std::vector<Failure> failures_;
  RecentRecords<AddEntropyCall> addEntropyCalls_{defaultRecordLimit};
  Vex::U64 creditedBits_ = 0;
  RecentRecords<useconds_t> pauses_{defaultRecordLimit};
  RecentRecords<Descriptor> opened_{defaultRecordLimit};
  RecentRecords<Descriptor> closed_{defaultRecordLimit};
  RecentRecords<FileWrite> writes_{defaultRecordLimit};
  RecentRecords<Call> calls_{defaultRecordLimit};
};

// The operation's name, for messages.
const char* operationName(SimulatedKernel::Operation operation);

}  // namespace Sim
