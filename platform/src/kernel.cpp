#include "kernel/kernel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vex/activity.h"

namespace Kernel {

Interface::~Interface() = default;

int SystemInterface::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

ssize_t SystemInterface::read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }

ssize_t SystemInterface::write(int fd, const void* buf, std::size_t count) {
  return ::write(fd, buf, count);
}

int SystemInterface::close(int fd) { return ::close(fd); }

int SystemInterface::addEntropy(int fd, const struct rand_pool_info* info) {
  return ::ioctl(fd, RNDADDENTROPY, info);
}

int SystemInterface::symlink(const char* target, const char* linkPath) {
  return ::symlink(target, linkPath);
}

int SystemInterface::rename(const char* from, const char* to) { return std::rename(from, to); }

int SystemInterface::unlink(const char* path) { return ::unlink(path); }

int SystemInterface::usleep(useconds_t microseconds) { return pause(microseconds); }

int SystemInterface::pause(useconds_t microseconds) {
  Vex::ActivityManager* loop = Vex::activityManager();
  const double seconds = static_cast<double>(microseconds) * 1e-6;
  if (loop->manualMode()) {
    loop->blockedFor(seconds);
    return 0;
  }
  const int result = ::usleep(microseconds);
  const int error = errno;
  loop->blockedFor(seconds);
  errno = error;
  return result;
}

namespace {

// The agent runs on one thread, so the installed pointer needs no lock. The
// system interface has no state, so a function-local static is enough and
// stays usable for as long as anything can call it.
Interface& systemInterface() {
  static SystemInterface system;
  return system;
}

Interface* installed = nullptr;

}  // namespace

Interface& interface() { return installed ? *installed : systemInterface(); }

Interface* interfaceIs(Interface* replacement) {
  Interface* previous = &interface();
  installed = (replacement == &systemInterface()) ? nullptr : replacement;
  return previous;
}

}  // namespace Kernel
