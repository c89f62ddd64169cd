// The one seam through which the agent reaches the Linux kernel: the files
// and calls of the random device, the entropy link and the pauses of the chip
// command engine. Production code goes through Kernel::interface(); tests and
// the host's simulation install a stand-in with Kernel::interfaceIs().
#pragma once

#include <linux/random.h>
#include <sys/types.h>

#include <cstddef>

namespace Kernel {

// Paths of the kernel's random device and its tunables.
inline constexpr const char* randomDevicePath = "/dev/random";
inline constexpr const char* urandomDevicePath = "/dev/urandom";
inline constexpr const char* entropyLinkPath = "/dev/entropy";
inline constexpr const char* poolSizePath = "/proc/sys/kernel/random/poolsize";
inline constexpr const char* readWakeupThresholdPath =
    "/proc/sys/kernel/random/read_wakeup_threshold";
inline constexpr const char* writeWakeupThresholdPath =
    "/proc/sys/kernel/random/write_wakeup_threshold";

// The add-entropy request number; fixed by the kernel's ABI.
inline constexpr unsigned long addEntropyRequest = 0x40085203UL;
static_assert(RNDADDENTROPY == addEntropyRequest);

// Each operation returns what the C library call of the same name returns and
// leaves errno as that call would: -1 and errno on failure.
class Interface {
 public:
  virtual ~Interface();

  virtual int open(const char* path, int flags, mode_t mode = 0) = 0;
  virtual ssize_t read(int fd, void* buf, std::size_t count) = 0;
  virtual ssize_t write(int fd, const void* buf, std::size_t count) = 0;
  virtual int close(int fd) = 0;
  // ioctl(fd, RNDADDENTROPY, info): mixes info->buf_size bytes into the pool
  // and credits info->entropy_count bits.
  virtual int addEntropy(int fd, const struct rand_pool_info* info) = 0;
  virtual int symlink(const char* target, const char* linkPath) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int unlink(const char* path) = 0;
  virtual int usleep(useconds_t microseconds) = 0;
};

// The real kernel, reached through the C library with the paths as given. A
// pause sleeps in real time; in virtual time (the activity loop in manual
// mode) it moves the activity clock on by its length instead, so that what
// the agent waits for can happen meanwhile without the thread sleeping.
class SystemInterface : public Interface {
 public:
  int open(const char* path, int flags, mode_t mode = 0) override;
  ssize_t read(int fd, void* buf, std::size_t count) override;
  ssize_t write(int fd, const void* buf, std::size_t count) override;
  int close(int fd) override;
  int addEntropy(int fd, const struct rand_pool_info* info) override;
  int symlink(const char* target, const char* linkPath) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int usleep(useconds_t microseconds) override;

  // The pause as described above, for stand-ins that pause as the system
  // does: returns what ::usleep returns, with its errno (0 in virtual time).
  static int pause(useconds_t microseconds);
};

// The process-wide interface; the system one unless another is installed.
Interface& interface();

// Installs `replacement` (null puts the system interface back) and returns
// the interface that was in use, so that a caller can restore it. The caller
// keeps ownership and must keep it alive while it is installed.
Interface* interfaceIs(Interface* replacement);

// Installs an interface for the lifetime of the scope, then restores the one
// that was in use before.
class ScopedInterface {
 public:
  explicit ScopedInterface(Interface& replacement) : previous_(interfaceIs(&replacement)) {}
  ~ScopedInterface() { interfaceIs(previous_); }
  ScopedInterface(const ScopedInterface&) = delete;
  ScopedInterface& operator=(const ScopedInterface&) = delete;

 private:
  Interface* previous_;
};

}  // namespace Kernel
