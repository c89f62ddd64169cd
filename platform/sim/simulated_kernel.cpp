/*
 * Gives code a small world of its own to make system calls in: a temporary folder stands for the
 * root directory, and symbolic links are followed by hand so that an absolute target stays inside
 * it. The random device is an eventfd whose writability says whether the simulated pool is below
 * its write threshold. A call saves errno, resolves its path or looks up its descriptor, gives an
 * injected failure the first say, does the work and leaves through finish(). That last step
 * refreshes writability, records the call and settles errno, so new calls must keep to the same
 * order.
 */
#include "sim/simulated_kernel.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>

#include "vex/activity.h"

namespace Sim {

namespace {

using Operation = SimulatedKernel::Operation;

// An eventfd counter at this value makes the descriptor not writable; at 0 it
// is writable. That is the whole of the device's poll behaviour we need.
constexpr eventfd_t parkedCounter = 0xfffffffffffffffeULL;

// Proc files the kernel parses on write instead of storing the bytes.
bool isThresholdFile(const std::string& resolved) {
  // Compares resolved paths, so a write that came in through a link to either file is parsed too.
  return resolved == Kernel::readWakeupThresholdPath || resolved == Kernel::writeWakeupThresholdPath;
}

// Splits at every slash and keeps the empty pieces: "/a/" gives "", "a", "". Callers skip the
// empty ones, but resolve() also relies on the last one to notice a trailing slash.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  std::size_t start = 0;
  // The test is <= so that a path ending in a slash still yields its final empty piece; start then
  // becomes size + 1 and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& stack) {
  // Nothing on the stack means the root itself, which must not become an empty string.
  if (stack.empty()) return "/";
  std::string out;
  for (const std::string& c : stack) {
    out += '/';
    out += c;
  }
  return out;
}

// "." and ".." taken out, no links followed, no trailing slash.
std::string normalised(std::string_view path) {
  // Empty stays empty instead of becoming "/", because injectedFailure() takes an empty path to
  // mean any path.
  if (path.empty()) return {};
  std::vector<std::string> stack;
  for (const std::string& c : components(path)) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // At the root ".." stays at the root, so no path climbs out of the folder.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(c);
  }
  return joined(stack);
}

bool readLink(const std::string& realPath, std::string& target) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(realPath.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // readlink neither ends the text with a null nor reports truncation. A result that fills the
    // buffer may have been cut, so only a shorter one is accepted; otherwise the buffer doubles
    // and the link is read again.
    if (static_cast<std::size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// Uses lstat to look at the entry itself. A missing entry gives false, which lets resolve() walk
// through names that do not exist yet.
bool isLink(const std::string& realPath) {
  struct stat st;
  return ::lstat(realPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link whose target is missing still counts as existing, since lstat does not follow it.
bool exists(const std::string& realPath) {
  struct stat st;
  return ::lstat(realPath.c_str(), &st) == 0;
}

// The proc parser's rules: blanks, an optional minus, decimal digits, then
// nothing but blanks. Anything else is refused as the kernel refuses it.
bool parseProcInt(std::string_view text, int& value) {
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  std::size_t digitsStart = i;
  long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so v stays far from overflowing. The extra 1 lets 2147483648
    // through for now, because with a minus it is the smallest int; the range check below refuses
    // it without one.
    if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
    ++i;
  }
  // At least one digit is needed: an empty text, blanks alone or a lone "-" are refused.
  if (i == digitsStart) return false;
  while (i < text.size() && blank(text[i])) ++i;
  if (i != text.size()) return false;
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
  // Written only on success, so a refused text leaves the caller's value as it was.
  value = static_cast<int>(v);
  return true;
}

}  // namespace

const char* operationName(Operation operation) {
  switch (operation) {
    case Operation::open: return "open";
    case Operation::read: return "read";
    case Operation::write: return "write";
    case Operation::close: return "close";
    case Operation::addEntropy: return "addEntropy";
    case Operation::symlink: return "symlink";
    case Operation::rename: return "rename";
    case Operation::unlink: return "unlink";
    case Operation::usleep: return "usleep";
  }
  return "Operation(?)";
}

SimulatedKernel::SimulatedKernel() {
  std::string base = Vex::System::getenv("TMPDIR").str();
  if (base.empty()) base = "/tmp";
  std::string pattern = base + "/simkernel.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    // Saved first, because building the message may change errno.
    int error = errno;
    throw Vex::Exception(
        Vex::format("cannot make a folder under %s: %s", base.c_str(), std::strerror(error)).str());
  }
  root_ = name.data();
  // The destructor does not run for an object whose constructor throws, so the folder has to be
  // removed here before the exception goes on.
  try {
    std::filesystem::create_directories(root_ + "/dev");
    std::filesystem::create_directories(root_ + "/proc/sys/kernel/random");
    // These empty files make the devices exist in the tree. open() checks for the random device's
    // file but hands out an eventfd in its place.
    fileContentIs(Kernel::randomDevicePath, "");
    fileContentIs(Kernel::urandomDevicePath, "");
    writeNumber(Kernel::poolSizePath, poolSize_);
    writeNumber(Kernel::readWakeupThresholdPath, defaultReadWakeupThreshold);
    writeNumber(Kernel::writeWakeupThresholdPath, defaultWriteWakeupThreshold);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    throw;
  }
}

SimulatedKernel::~SimulatedKernel() {
  closeAll();
  std::error_code ignored;
  // With an error_code a failed removal is ignored instead of throwing a filesystem error out of
  // the destructor.
  std::filesystem::remove_all(root_, ignored);
}

// Closes what the user of the kernel left open, directly and without entries in the call or close
// records.
void SimulatedKernel::closeAll() {
  for (const auto& [fd, file] : files_) ::close(fd);
  files_.clear();
}

// Walks the path piece by piece and puts each link's target in front of what is still to be
// walked. With /a/b a link to "../d", the path /a/b/c becomes "..", "d", "c" after /a and ends as
// /d/c. Missing names are kept as they are, so true does not mean that the file exists; the real
// call finds that out. On failure errno is ELOOP and resolved is untouched.
bool SimulatedKernel::resolve(std::string_view path, bool followLast, std::string& resolved) const {
  std::vector<std::string> stack;
  std::deque<std::string> pending = components(path);
  int hops = 0;
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(c);
    // Leaves a link in last place alone when the caller wants the link itself. With a trailing
    // slash an empty piece is still pending, so "link/" is followed even then.
    if (pending.empty() && !followLast) continue;
    std::string real = realPath(joined(stack));
    if (!isLink(real)) continue;
    // Counts links over the whole walk, which is what ends a cycle of links pointing at each
    // other.
    if (++hops > maxLinkHops) {
      errno = ELOOP;
      return false;
    }
    std::string target;
    // If the link cannot be read after all, its name is kept as an ordinary component.
    if (!readLink(real, target)) continue;
    // The link's own name gives way to its target. A relative target goes on from the folder
    // holding the link; an absolute one starts again from the simulated root, not the machine's.
    stack.pop_back();
    if (!target.empty() && target.front() == '/') stack.clear();
    std::deque<std::string> more = components(target);
    pending.insert(pending.begin(), more.begin(), more.end());
  }
  resolved = joined(stack);
  // A trailing slash insists on a directory; keep it so the real call says so.
  if (!path.empty() && path.back() == '/' && resolved != "/") resolved += '/';
  return true;
}

std::string SimulatedKernel::pathFor(std::string_view path) const {
  std::string resolved;
  // With too many links the path is only tidied as text, so there is always a result. A link in
  // last place is not followed, which linkTarget() depends on.
  if (!resolve(path, false, resolved)) resolved = normalised(path);
  return realPath(resolved);
}

void SimulatedKernel::fileContentIs(std::string_view path, std::string_view content) {
  std::string resolved;
  if (!resolve(path, true, resolved)) {
    throw Vex::Exception(Vex::format("too many links in %.*s", static_cast<int>(path.size()), path.data()).str());
  }
  std::string real = realPath(resolved);
  std::filesystem::create_directories(std::filesystem::path(real).parent_path());
  // resolve() has already followed the last link, so O_NOFOLLOW only matters if a link turns up
  // there afterwards, and then stops the write from leaving the folder.
  int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int error = errno;
    throw Vex::Exception(Vex::format("cannot write %s: %s", real.c_str(), std::strerror(error)).str());
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered or be interrupted by a signal, so it goes on from
  // where it stopped.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// An empty result can mean an empty file, a missing one or a path with too many links; callers
// cannot tell these apart.
std::string SimulatedKernel::fileContent(std::string_view path) const {
  std::string resolved;
  if (!resolve(path, true, resolved)) return {};
  int fd = ::open(realPath(resolved).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string SimulatedKernel::linkTarget(std::string_view path) const {
  std::string target;
  if (!readLink(pathFor(path), target)) return {};
  return target;
}

// Writes the form that parseProcInt() accepts, so thresholdFromFile() can read the number back.
void SimulatedKernel::writeNumber(const char* path, long long value) {
  fileContentIs(path, Vex::format("%lld\n", value).str());
}

int SimulatedKernel::thresholdFromFile(const char* path, int fallback) const {
  std::string text = fileContent(path);
  int value = 0;
  // Only the first line counts, as a reader of the proc file would take it.
  std::size_t lineEnd = text.find('\n');
  // Keeps the newline, which the parser takes as a blank. "128\n64\n" is cut to "128\n" and gives
  // 128; uncut, the second number would make the parser refuse it all and the fallback would be
  // used.
  if (lineEnd != std::string::npos) text.resize(lineEnd + 1);
  return parseProcInt(text, value) ? value : fallback;
}

int SimulatedKernel::readWakeupThreshold() const {
  // The file is the only place the threshold is kept, so a file that was rewritten or replaced by
  // rename counts at the next look.
  return thresholdFromFile(Kernel::readWakeupThresholdPath, defaultReadWakeupThreshold);
}

int SimulatedKernel::writeWakeupThreshold() const {
  return thresholdFromFile(Kernel::writeWakeupThresholdPath, defaultWriteWakeupThreshold);
}

void SimulatedKernel::readWakeupThresholdIs(int bits) {
  writeNumber(Kernel::readWakeupThresholdPath, bits);
  updateWritability();
}

void SimulatedKernel::writeWakeupThresholdIs(int bits) {
  writeNumber(Kernel::writeWakeupThresholdPath, bits);
  // Changing the file alone does not reach descriptors already open; this does.
  updateWritability();
}

bool SimulatedKernel::poolWantsEntropy() const {
  // Both sides are widened because the level is unsigned and the threshold may be negative:
  // compared as unsigned, -1 would look like a huge threshold. A level equal to the threshold
  // wants nothing.
  return static_cast<long long>(poolLevel_) < static_cast<long long>(writeWakeupThreshold());
}

void SimulatedKernel::poolSizeIs(Vex::U32 bits) {
  poolSize_ = bits;
  writeNumber(Kernel::poolSizePath, bits);
  // Keeps the level within the pool size when the pool shrinks.
  poolLevel_ = std::min(poolLevel_, poolSize_);
  updateWritability();
}

void SimulatedKernel::poolLevelIs(Vex::U32 bits) {
  poolLevel_ = std::min(bits, poolSize_);
  // A level set outright starts whole, without the fraction left from earlier draining.
  drainCarry_ = 0;
  updateWritability();
}

void SimulatedKernel::drain(Vex::U32 bits) {
  // Stops at 0, since the unsigned subtraction would wrap: draining 100 bits from 60 leaves 0.
  poolLevel_ = bits >= poolLevel_ ? 0 : poolLevel_ - bits;
  updateWritability();
}

void SimulatedKernel::drainRateIs(double bitsPerSecond) {
  // Zero, negative, infinite and NaN rates all become 0, which advance() takes as no draining.
  drainRate_ = (bitsPerSecond > 0 && std::isfinite(bitsPerSecond)) ? bitsPerSecond : 0;
}

void SimulatedKernel::advance(double seconds) {
  // Written as a negation so that NaN is turned away along with zero and negative times.
  if (!(seconds > 0) || drainRate_ <= 0) return;
  // Fractions of a bit carry over so that many small steps drain as much as
  // one large one.
  double amount = drainRate_ * seconds + drainCarry_;
  // An amount that reaches the level, infinity included, empties the pool. Past this test the
  // whole part is below the level, so the cast and the subtraction cannot overflow.
  if (!(amount < static_cast<double>(poolLevel_))) {
    poolLevel_ = 0;
    drainCarry_ = 0;
  } else {
    // At 4 bits per second, a step of 0.3 s makes 1.2: one bit goes and 0.2 is carried. The next
    // step makes 1.4, so again one bit goes and 0.4 is carried.
    double whole = std::floor(amount);
    poolLevel_ -= static_cast<Vex::U32>(whole);
    drainCarry_ = amount - whole;
  }
  updateWritability();
}

void SimulatedKernel::updateWritability() {
  // Without an open random device there is nothing to tell, and the
  // threshold file need not be read (every call, pauses included, ends here).
  if (std::none_of(files_.begin(), files_.end(), [](const auto& f) { return f.second.device; })) return;
  bool wants = poolWantsEntropy();
  for (auto& [fd, file] : files_) {
    // Skips descriptors already in the right state; full must be the opposite of wants. Parking a
    // parked counter again would fail, as would reading one that is at 0.
    if (!file.device || file.full == !wants) continue;
    if (wants) {
      eventfd_t ignored;
      // Reading resets the counter to 0 and so makes the descriptor writable. The flag changes
      // only if the call worked, so a failed change is tried again at the next update.
      if (::eventfd_read(fd, &ignored) == 0) file.full = false;
    } else {
      if (::eventfd_write(fd, parkedCounter) == 0) file.full = true;
    }
  }
}

void SimulatedKernel::failNext(Operation operation, std::string_view path, int error, unsigned times) {
  if (error <= 0) Vex::throwRangeException("injected error must be a positive errno value");
  // A count of 0 must not be stored: injectedFailure() decrements before comparing, would step
  // past 0 and keep on failing.
  if (times == 0) return;
  failures_.push_back({operation, normalised(path), error, times, false});
}

void SimulatedKernel::failAlways(Operation operation, std::string_view path, int error) {
  if (error <= 0) Vex::throwRangeException("injected error must be a positive errno value");
  // The count of 0 is never looked at, because the always flag is tested first.
  failures_.push_back({operation, normalised(path), error, 0, true});
}

bool SimulatedKernel::injectedFailure(Operation operation, const std::string& path, const std::string& resolved,
                                      const std::string& path2, const std::string& resolved2) {
  // Nothing injected, which is most calls: no names to spell out.
  if (failures_.empty()) return false;
  // A failure matches the path as given or as resolved, so one set for a device also hits a call
  // that reaches it through a link. An unknown descriptor has only empty names and is hit only by
  // failures set without a path.
  const std::string names[] = {normalised(path), normalised(resolved), normalised(path2), normalised(resolved2)};
  // The earliest matching entry wins, so failures queued for the same call happen in the order
  // they were added.
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->operation != operation) continue;
    if (!it->path.empty() && std::find(std::begin(names), std::end(names), it->path) == std::end(names)) continue;
    errno = it->error;
    // Erasing invalidates the iterator, which is harmless only because the function returns right
    // after.
    if (!it->always && --it->remaining == 0) failures_.erase(it);
    return true;
  }
  return false;
}

// The way out for every simulated call. The error comes by value, so callers can pass errno
// itself, even though the update below may change it.
long SimulatedKernel::finish(Operation operation, int fd, const std::string& path, const std::string& path2,
                             long result, int error) {
  updateWritability();
  // Callers may pass a leftover errno with a good result, so the error is recorded only for a
  // negative one.
  calls_.push_back({operation, fd, path, path2, result, result < 0 ? error : 0});
  // A call that succeeds leaves errno alone, whatever the lookups set.
  errno = result < 0 ? error : entryErrno_;
  return result;
}

std::vector<int> SimulatedKernel::openDescriptors() const {
  std::vector<int> out;
  for (const auto& [fd, file] : files_) out.push_back(fd);
  return out;
}

std::vector<SimulatedKernel::FileWrite> SimulatedKernel::writesTo(std::string_view path) const {
  std::string wanted = normalised(path);
  std::vector<FileWrite> out;
  for (const FileWrite& w : writes_) {
    // Matches the name used at open or the resolved one, both as recorded, so links changed since
    // then make no difference.
    if (normalised(w.path) == wanted || normalised(w.resolvedPath) == wanted) out.push_back(w);
  }
  return out;
}

void SimulatedKernel::recordLimitIs(std::size_t limit) {
  addEntropyCalls_.limitIs(limit);
  pauses_.limitIs(limit);
  opened_.limitIs(limit);
  closed_.limitIs(limit);
  writes_.limitIs(limit);
  calls_.limitIs(limit);
}

void SimulatedKernel::clearRecords() {
  addEntropyCalls_.clear();
  // The credited total is reset with the records; the pool level, open descriptors and pending
  // failures stay.
  creditedBits_ = 0;
  pauses_.clear();
  opened_.clear();
  closed_.clear();
  writes_.clear();
  calls_.clear();
}

int SimulatedKernel::open(const char* path, int flags, mode_t mode) {
  entryErrno_ = errno;
  if (!path) return static_cast<int>(finish(Operation::open, -1, {}, {}, -1, EFAULT));
  std::string given = path;
  bool followLast = (flags & O_NOFOLLOW) == 0;
  std::string resolved;
  bool found = !given.empty() && resolve(given, followLast, resolved);
  // Kept before other work can change errno. It means something only if resolve() ran and failed,
  // which is why the empty path is handled separately, ahead of its use.
  int error = errno;
  // Comes before the real checks, so an injected error wins even where the path is empty or has
  // too many links.
  if (injectedFailure(Operation::open, given, resolved)) {
    return static_cast<int>(finish(Operation::open, -1, given, {}, -1, errno));
  }
  if (given.empty()) return static_cast<int>(finish(Operation::open, -1, given, {}, -1, ENOENT));
  if (!found) return static_cast<int>(finish(Operation::open, -1, given, {}, -1, error));

  int fd;
  // If the device's file has been unlinked, the open goes to the folder like any other and gets
  // the ordinary result. A path with a trailing slash does not match either.
  bool device = resolved == Kernel::randomDevicePath && exists(realPath(resolved));
  if (device) {
    // No real open happens for the device, so the refusal of an exclusive create on an existing
    // file has to be made here.
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
      return static_cast<int>(finish(Operation::open, -1, given, {}, -1, EEXIST));
    }
    // Starts at 0 and so writable, which agrees with the false stored for full below. Non-blocking
    // keeps updateWritability() from hanging on the counter.
    fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  } else {
    // The lookup above already followed every link inside the folder; a link
    // met now could only lead out of it.
    fd = ::open(realPath(resolved).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  }
  if (fd < 0) return static_cast<int>(finish(Operation::open, -1, given, {}, -1, errno));
  // Must be stored before finish(), whose update then parks the new descriptor if the pool needs
  // nothing.
  files_[fd] = OpenFile{given, resolved, flags, device, false};
  opened_.push_back({fd, given, resolved, flags});
  return static_cast<int>(finish(Operation::open, fd, given, {}, fd, 0));
}

ssize_t SimulatedKernel::read(int fd, void* buf, std::size_t count) {
  entryErrno_ = errno;
  auto it = files_.find(fd);
  std::string path = it == files_.end() ? std::string() : it->second.path;
  std::string resolved = it == files_.end() ? std::string() : it->second.resolvedPath;
  if (injectedFailure(Operation::read, path, resolved)) return finish(Operation::read, fd, path, {}, -1, errno);
  if (it == files_.end()) return finish(Operation::read, fd, path, {}, -1, EBADF);
  const OpenFile& file = it->second;
  if (!file.device) {
    ssize_t n = ::read(fd, buf, count);
    return finish(Operation::read, fd, path, {}, n, errno);
  }
  // The eventfd knows nothing of the flags given at open, so access is checked by hand.
  if ((file.flags & O_ACCMODE) == O_WRONLY) return finish(Operation::read, fd, path, {}, -1, EBADF);
  if (count > 0 && !buf) return finish(Operation::read, fd, path, {}, -1, EFAULT);
  // The count is returned as a signed value and must fit it.
  count = std::min<std::size_t>(count, std::numeric_limits<ssize_t>::max());
  auto* out = static_cast<Vex::U8*>(buf);
  for (std::size_t i = 0; i < count; ++i) {
    // splitmix64: any bytes will do, they need not be unpredictable.
    Vex::U64 z = (randomState_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    out[i] = static_cast<Vex::U8>(z ^ (z >> 31));
  }
  return finish(Operation::read, fd, path, {}, static_cast<long>(count), 0);
}

ssize_t SimulatedKernel::writeProcValue(const OpenFile& file, const void* buf, std::size_t count) {
  if ((file.flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  if (count > 0 && !buf) {
    errno = EFAULT;
    return -1;
  }
  // No number the kernel takes is longer than this; longer input is refused.
  constexpr std::size_t longest = 64;
  int value = 0;
  // The whole write has to be one number. Length is tested first, so overlong input is not parsed.
  if (count > longest || !parseProcInt(std::string_view(static_cast<const char*>(buf), count), value)) {
    errno = EINVAL;
    return -1;
  }
  try {
    // Goes by path, not through the descriptor, and replaces the content: " 12 " is stored as "12"
    // and a newline. The descriptor's offset does not move.
    writeNumber(file.resolvedPath.c_str(), value);
  } catch (const std::exception&) {
    errno = EIO;
    return -1;
  }
  // Reports all of the caller's bytes as taken, although the stored text may differ in length.
  return static_cast<ssize_t>(count);
}

ssize_t SimulatedKernel::write(int fd, const void* buf, std::size_t count) {
  entryErrno_ = errno;
  auto it = files_.find(fd);
  std::string path = it == files_.end() ? std::string() : it->second.path;
  std::string resolved = it == files_.end() ? std::string() : it->second.resolvedPath;
  if (injectedFailure(Operation::write, path, resolved)) return finish(Operation::write, fd, path, {}, -1, errno);
  if (it == files_.end()) return finish(Operation::write, fd, path, {}, -1, EBADF);
  const OpenFile& file = it->second;
  ssize_t n;
  if (file.device) {
    // Writing to the random device mixes bytes in but credits nothing.
    if ((file.flags & O_ACCMODE) == O_RDONLY) return finish(Operation::write, fd, path, {}, -1, EBADF);
    if (count > 0 && !buf) return finish(Operation::write, fd, path, {}, -1, EFAULT);
    n = static_cast<ssize_t>(std::min<std::size_t>(count, std::numeric_limits<ssize_t>::max()));
  } else if (isThresholdFile(resolved)) {
    n = writeProcValue(file, buf, count);
  } else {
    n = ::write(fd, buf, count);
  }
  if (n < 0) return finish(Operation::write, fd, path, {}, -1, errno);
  // Records the bytes the caller passed, cut to the n accepted, not the text a threshold file ends
  // up with.
  writes_.push_back({fd, path, resolved, std::string(static_cast<const char*>(buf), static_cast<std::size_t>(n))});
  // The update in here rereads the threshold, so a write to its file shows at once on open random
  // devices.
  return finish(Operation::write, fd, path, {}, n, 0);
}

int SimulatedKernel::close(int fd) {
  entryErrno_ = errno;
  auto it = files_.find(fd);
  std::string path = it == files_.end() ? std::string() : it->second.path;
  std::string resolved = it == files_.end() ? std::string() : it->second.resolvedPath;
  // An injected failure returns before anything is released: the descriptor stays open and can be
  // closed again.
  if (injectedFailure(Operation::close, path, resolved)) {
    return static_cast<int>(finish(Operation::close, fd, path, {}, -1, errno));
  }
  if (it == files_.end()) return static_cast<int>(finish(Operation::close, fd, path, {}, -1, EBADF));
  closed_.push_back({fd, path, resolved, it->second.flags});
  // Removed before finish(), so that the update there does not touch a closed descriptor. The
  // close record has to come first, as it reads the entry.
  files_.erase(it);
  // The descriptor is gone whatever close says, as on Linux.
  int result = ::close(fd);
  return static_cast<int>(finish(Operation::close, fd, path, {}, result, errno));
}

int SimulatedKernel::addEntropy(int fd, const struct rand_pool_info* info) {
  entryErrno_ = errno;
  auto it = files_.find(fd);
  std::string path = it == files_.end() ? std::string() : it->second.path;
  std::string resolved = it == files_.end() ? std::string() : it->second.resolvedPath;
  auto fail = [&](int error) { return static_cast<int>(finish(Operation::addEntropy, fd, path, {}, -1, error)); };
  if (injectedFailure(Operation::addEntropy, path, resolved)) return fail(errno);
  if (it == files_.end()) return fail(EBADF);
  if (!it->second.device) return fail(ENOTTY);
  if (!info) return fail(EFAULT);
  if (info->entropy_count < 0 || info->buf_size < 0 || info->buf_size > maxEntropyBytes) return fail(EINVAL);
  const auto* bytes = reinterpret_cast<const Vex::U8*>(info->buf);
  addEntropyCalls_.push_back(
      {fd, info->entropy_count, info->buf_size,
       std::vector<Vex::U8>(bytes, bytes + static_cast<std::size_t>(info->buf_size))});
  // Counts the full credit, even the part that does not fit in the pool.
  creditedBits_ += static_cast<Vex::U64>(info->entropy_count);
  // Added in 64 bits so that the sum cannot wrap. In a pool of 4096 at level 4000, a credit of 200
  // makes 4200 and is held at 4096.
  Vex::U64 level = static_cast<Vex::U64>(poolLevel_) + static_cast<Vex::U64>(info->entropy_count);
  poolLevel_ = static_cast<Vex::U32>(std::min<Vex::U64>(level, poolSize_));
  return static_cast<int>(finish(Operation::addEntropy, fd, path, {}, 0, 0));
}

int SimulatedKernel::symlink(const char* target, const char* linkPath) {
  entryErrno_ = errno;
  if (!target || !linkPath) {
    return static_cast<int>(finish(Operation::symlink, -1, linkPath ? linkPath : "", target ? target : "", -1, EFAULT));
  }
  std::string given = linkPath;
  std::string resolved;
  bool found = !given.empty() && resolve(given, false, resolved);
  int error = errno;
  auto done = [&](int result, int err) {
    return static_cast<int>(finish(Operation::symlink, -1, target, given, result, err));
  };
  if (injectedFailure(Operation::symlink, given, resolved)) return done(-1, errno);
  if (given.empty()) return done(-1, ENOENT);
  if (!found) return done(-1, error);
  // The target is stored exactly as given and need not exist; resolve() gives it its meaning when
  // the link is followed.
  int result = ::symlink(target, realPath(resolved).c_str());
  return done(result, errno);
}

int SimulatedKernel::rename(const char* from, const char* to) {
  entryErrno_ = errno;
  if (!from || !to) return static_cast<int>(finish(Operation::rename, -1, from ? from : "", to ? to : "", -1, EFAULT));
  std::string givenFrom = from;
  std::string givenTo = to;
  std::string resolvedFrom;
  std::string resolvedTo;
  bool found = !givenFrom.empty() && resolve(givenFrom, false, resolvedFrom);
  // Skipped if the first path failed, so errno still belongs to the lookup that went wrong.
  found = found && !givenTo.empty() && resolve(givenTo, false, resolvedTo);
  int error = errno;
  auto done = [&](int result, int err) {
    return static_cast<int>(finish(Operation::rename, -1, givenFrom, givenTo, result, err));
  };
  if (injectedFailure(Operation::rename, givenFrom, resolvedFrom, givenTo, resolvedTo)) return done(-1, errno);
  if (givenFrom.empty() || givenTo.empty()) return done(-1, ENOENT);
  if (!found) return done(-1, error);
  // Last links are not followed, so a link is moved or replaced itself and its target is left
  // alone.
  int result = ::rename(realPath(resolvedFrom).c_str(), realPath(resolvedTo).c_str());
  return done(result, errno);
}

int SimulatedKernel::unlink(const char* path) {
  entryErrno_ = errno;
  if (!path) return static_cast<int>(finish(Operation::unlink, -1, {}, {}, -1, EFAULT));
  std::string given = path;
  std::string resolved;
  bool found = !given.empty() && resolve(given, false, resolved);
  int error = errno;
  auto done = [&](int result, int err) {
    return static_cast<int>(finish(Operation::unlink, -1, given, {}, result, err));
  };
  if (injectedFailure(Operation::unlink, given, resolved)) return done(-1, errno);
  if (given.empty()) return done(-1, ENOENT);
  if (!found) return done(-1, error);
  // Random devices already open keep working, since their eventfds do not depend on this file.
  int result = ::unlink(realPath(resolved).c_str());
  return done(result, errno);
}

int SimulatedKernel::usleep(useconds_t microseconds) {
  entryErrno_ = errno;
  // Recorded before the failure check, so a pause that fails is listed too.
  pauses_.push_back(microseconds);
  // There is no path to match, so only failures set with an empty path apply.
  if (injectedFailure(Operation::usleep, {}, {})) {
    return static_cast<int>(finish(Operation::usleep, -1, {}, {}, -1, errno));
  }
  int result = 0;
  int error = 0;
  // Otherwise the call returns 0 at once without waiting, and the pause exists only in the
  // records.
  if (Vex::activityManager()->manualMode() || realSleep_) {
    result = Kernel::SystemInterface::pause(microseconds);
    error = errno;
  }
  return static_cast<int>(finish(Operation::usleep, -1, {}, {}, result, error));
}

}  // namespace Sim
