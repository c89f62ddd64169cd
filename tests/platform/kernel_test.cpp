/*
 * Checks the layer through which the entropy code reaches the operating system, in its two forms:
 * one passes each call on to the C library, the other plays a kernel inside a temporary folder.
 * The simulated form comes with a random device whose writability follows a pool level and a
 * threshold, failures that can be ordered in advance, and records of what was called. Tests drive
 * it through the same calls as real code and then read the records or poll the descriptor. Pauses
 * are tested against the activity manager's clock, so virtual and real time are kept apart.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel.h"
#include "manual_time.h"
#include "sim/simulated_kernel.h"
#include "temp_dir.h"
#include "vex/activity.h"

namespace {

using Operation = Sim::SimulatedKernel::Operation;
using ::testing::ElementsAre;

// A timeout of 0 makes poll report the present state without waiting. The event bits are checked
// as well, because poll also returns 1 for a mere error or hang-up.
bool writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// F_GETFD changes nothing and fails only if the number is not open. It cannot tell whether the
// number still refers to the same file.
bool descriptorValid(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A pool record laid out as the add-entropy call takes it, in a block of its
// own as a caller would allocate it.
class PoolRecord {
 public:
  // The struct ends in an array without a length of its own, so the data bytes are added to its
  // size. The size stated in the record and the memory really behind it are separate arguments,
  // which lets a test build a record that claims 513 bytes but holds 1. calloc leaves the data
  // zeroed.
  PoolRecord(int entropyCount, int bufSize, std::size_t dataBytes)
      : block_(static_cast<rand_pool_info*>(std::calloc(1, sizeof(rand_pool_info) + dataBytes)), &std::free) {
    block_->entropy_count = entropyCount;
    block_->buf_size = bufSize;
  }
  // The record keeps ownership; the pointer is good only as long as the PoolRecord lives.
  rand_pool_info* get() const { return block_.get(); }
  // `buf` is declared as 32-bit words, while the tests compare single bytes.
  unsigned char* data() const { return reinterpret_cast<unsigned char*>(block_->buf); }

 private:
  // The memory comes from calloc, so it has to go back through free and not through delete.
  std::unique_ptr<rand_pool_info, decltype(&std::free)> block_;
};

// ---------------------------------------------------------------------------
// The system interface, only ever against files in a temporary folder.

class SystemInterfaceTest : public ::testing::Test {
 protected:
  const TestSupport::TempDir dir_{"kerneltest"};
  Kernel::SystemInterface system_;
};

// The system interface adds nothing of its own: the result and errno of the C library must reach
// the caller unchanged, for successes and for refusals.
TEST_F(SystemInterfaceTest, FileCallsReachTheCLibrary) {
  std::string file = dir_.file("value");
  int fd = system_.open(file.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(system_.write(fd, "384\n", 4), 4);
  EXPECT_EQ(system_.close(fd), 0);

  fd = system_.open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  EXPECT_EQ(system_.read(fd, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "384\n");
  // A regular file is no random device: the control call reaches ioctl,
  // which refuses it.
  PoolRecord record(8, 1, 1);
  // A successful call does not reset errno, so it is cleared before each call whose error is
  // checked; otherwise an old value could pass for the expected one.
  errno = 0;
  EXPECT_EQ(system_.addEntropy(fd, record.get()), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(system_.close(fd), 0);

  errno = 0;
  EXPECT_EQ(system_.open(dir_.file("missing").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // `fd` was closed above, and the failed open in between did not take its number again, so this
  // close meets a number that is not open.
  EXPECT_EQ(system_.close(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

// A symbolic link only stores the text of its target, so the real /dev/random is never opened
// here. The steps are the ones used to re-point a link: make it under a temporary name, then move
// it into place.
TEST_F(SystemInterfaceTest, LinkCallsReachTheCLibrary) {
  std::string tmp = dir_.file("entropy.lnk");
  std::string link = dir_.file("entropy");
  EXPECT_EQ(system_.symlink("/dev/random", tmp.c_str()), 0);
  EXPECT_EQ(system_.rename(tmp.c_str(), link.c_str()), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(tmp));
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/random");
  EXPECT_EQ(system_.unlink(link.c_str()), 0);
  errno = 0;
  // The first unlink took the link away, so the second finds nothing.
  EXPECT_EQ(system_.unlink(link.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// ---------------------------------------------------------------------------
// Process-wide access.

TEST(KernelInterface, InstallingReturnsThePreviousAndNullRestoresTheSystem) {
  // The test needs the system's interface to be in place at the start, so any other test that
  // installs one has to put it back.
  Kernel::Interface& original = Kernel::interface();
  EXPECT_NE(dynamic_cast<Kernel::SystemInterface*>(&original), nullptr);

  Sim::SimulatedKernel sim;
  // The return value is the interface that was in use until now, which is what a caller needs to
  // restore it later.
  EXPECT_EQ(Kernel::interfaceIs(&sim), &original);
  EXPECT_EQ(&Kernel::interface(), &sim);
  EXPECT_EQ(Kernel::interfaceIs(nullptr), &sim);
  EXPECT_EQ(&Kernel::interface(), &original);

  {
    // A scope puts back what it found and not always the system's interface: when `nested` ends,
    // `sim` must be in use again.
    Kernel::ScopedInterface scope(sim);
    EXPECT_EQ(&Kernel::interface(), &sim);
    // Declared outside the inner block so that it outlives the scope that installs it.
    Sim::SimulatedKernel inner;
    {
      Kernel::ScopedInterface nested(inner);
      EXPECT_EQ(&Kernel::interface(), &inner);
    }
    EXPECT_EQ(&Kernel::interface(), &sim);
  }
  EXPECT_EQ(&Kernel::interface(), &original);
}

// Written out as literals. A test that opens a file through one of these constants would agree
// with a mistyped constant; this one does not.
TEST(KernelInterface, PathsAreTheKernelOnes) {
  EXPECT_STREQ(Kernel::randomDevicePath, "/dev/random");
  EXPECT_STREQ(Kernel::urandomDevicePath, "/dev/urandom");
  EXPECT_STREQ(Kernel::entropyLinkPath, "/dev/entropy");
  EXPECT_STREQ(Kernel::poolSizePath, "/proc/sys/kernel/random/poolsize");
  EXPECT_STREQ(Kernel::readWakeupThresholdPath, "/proc/sys/kernel/random/read_wakeup_threshold");
  EXPECT_STREQ(Kernel::writeWakeupThresholdPath, "/proc/sys/kernel/random/write_wakeup_threshold");
  EXPECT_EQ(Kernel::addEntropyRequest, 0x40085203UL);
}

// ---------------------------------------------------------------------------
// The simulated kernel's folder.

TEST(SimulatedKernelFolder, IsMadeUnderTmpdirPopulatedAndRemoved) {
  const TestSupport::TempDir folder("kerneltest");
  const std::string& base = folder.path();
  // The pointer belongs to the environment and may go stale once setenv changes the variable, so
  // the value is copied first. After that `saved` serves only to tell whether the variable was
  // set.
  const char* saved = std::getenv("TMPDIR");
  std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  std::string root;
  {
    Sim::SimulatedKernel sim;
    root = sim.root();
    // Restored as soon as the simulator has made its folder, so that a failing check cannot leave
    // TMPDIR changed for later tests. A variable that was not set is removed again and not left
    // empty.
    if (saved) {
      ::setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // rfind with position 0 looks only at the start, so this asks whether the root begins with the
    // folder given in TMPDIR.
    EXPECT_EQ(root.rfind(base + "/", 0), 0u) << root;
    struct Case {
      const char* path;
      const char* content;
    } cases[] = {
        {"/proc/sys/kernel/random/poolsize", "4096\n"},
        {"/proc/sys/kernel/random/read_wakeup_threshold", "64\n"},
        {"/proc/sys/kernel/random/write_wakeup_threshold", "896\n"},
        {"/dev/urandom", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_TRUE(std::filesystem::is_regular_file(root + c.path));
      EXPECT_EQ(sim.fileContent(c.path), c.content);
    }
    EXPECT_EQ(sim.poolSize(), 4096u);
    EXPECT_EQ(sim.readWakeupThreshold(), 64);
    EXPECT_EQ(sim.writeWakeupThreshold(), 896);
    // The link does not exist until somebody makes it, which reads as an empty target.
    EXPECT_EQ(sim.entropyLinkTarget(), "");
    EXPECT_FALSE(sim.realSleep());
  }
  // `root` was copied out of the block because the simulator is gone by now, and its folder has to
  // be gone with it.
  EXPECT_FALSE(std::filesystem::exists(root));
}

// The folder acts as the root of a file system of its own. Repeated slashes and "." drop out, a
// relative path counts from the root, and ".." cannot climb above it: "/../../etc/shadow" becomes
// "/etc/shadow" inside the folder, and "/dev/../proc/x/../y" becomes "/proc/y".
TEST(SimulatedKernelFolder, MapsEveryPathIntoTheFolder) {
  Sim::SimulatedKernel sim;
  struct Case {
    const char* path;
    const char* inFolder;
  } cases[] = {
      {"/dev/random", "/dev/random"},
      {"/dev/urandom", "/dev/urandom"},
      {"/dev/entropy", "/dev/entropy"},
      {"/dev/entropy.lnk", "/dev/entropy.lnk"},
      {"/proc/sys/kernel/random/poolsize", "/proc/sys/kernel/random/poolsize"},
      {"/proc/sys/kernel/random/read_wakeup_threshold", "/proc/sys/kernel/random/read_wakeup_threshold"},
      {"/proc/sys/kernel/random/write_wakeup_threshold", "/proc/sys/kernel/random/write_wakeup_threshold"},
      {"/etc/passwd", "/etc/passwd"},
      {"relative/file", "/relative/file"},
      {"//dev///./random", "/dev/random"},
      {"/../../etc/shadow", "/etc/shadow"},
      {"/dev/../proc/x/../y", "/proc/y"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(sim.pathFor(c.path), sim.root() + c.inFolder);
  }
}

TEST(SimulatedKernelFolder, LinksAreRealAndLeadNowhereOutsideTheFolder) {
  Sim::SimulatedKernel sim;
  // The feeder's way of re-pointing the link: a temporary link moved over it.
  errno = 0;
  EXPECT_EQ(sim.unlink("/dev/entropy.lnk"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sim.symlink("/dev/random", "/dev/entropy.lnk"), 0);
  EXPECT_EQ(sim.rename("/dev/entropy.lnk", "/dev/entropy"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(sim.root() + "/dev/entropy"));
  // symlink_status looks at the link itself. A plain exists() would follow a link and could report
  // it missing merely because its target is.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim.root() + "/dev/entropy.lnk")));
  // The target reads back as the caller gave it, without the folder's own path in front.
  EXPECT_EQ(sim.entropyLinkTarget(), "/dev/random");

  EXPECT_EQ(sim.symlink("/dev/urandom", "/dev/entropy.lnk"), 0);
  // The rename replaces the link that is already there. symlink cannot do that, as the EEXIST
  // below shows, which is why the temporary name is needed.
  EXPECT_EQ(sim.rename("/dev/entropy.lnk", "/dev/entropy"), 0);
  EXPECT_EQ(sim.entropyLinkTarget(), "/dev/urandom");
  errno = 0;
  EXPECT_EQ(sim.symlink("/dev/random", "/dev/entropy"), -1);
  EXPECT_EQ(errno, EEXIST);

  // A link with an absolute target is followed inside the folder: "/escape"
  // exists only there, so reaching the real one would fail.
  std::filesystem::create_directories(sim.pathFor("/escape"));
  EXPECT_EQ(sim.symlink("/escape", "/dev/through"), 0);
  int fd = sim.open("/dev/through/file", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sim.write(fd, "x", 1), 1);
  EXPECT_EQ(sim.close(fd), 0);
  EXPECT_EQ(sim.fileContent("/escape/file"), "x");
  // Each open keeps the path as asked for and the path it led to; the second shows that the link
  // was followed to "/escape".
  EXPECT_EQ(sim.opened().back().resolvedPath, "/escape/file");

  // A relative target is taken from the link's folder, and ".." stops at the
  // folder's root.
  EXPECT_EQ(sim.symlink("../../../escape/file", "/dev/relative"), 0);
  // The link sits in /dev, so the first ".." already reaches the root and the other two have no
  // effect.
  EXPECT_EQ(sim.fileContent("/dev/relative"), "x");

  // Two links that point at each other: following them has to end in ELOOP and not go on for ever.
  EXPECT_EQ(sim.symlink("/loop.b", "/loop.a"), 0);
  EXPECT_EQ(sim.symlink("/loop.a", "/loop.b"), 0);
  errno = 0;
  EXPECT_EQ(sim.open("/loop.a", O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);

  EXPECT_EQ(sim.unlink("/dev/entropy"), 0);
  EXPECT_EQ(sim.entropyLinkTarget(), "");
  // Unlinking removed the link, not what it pointed at.
  EXPECT_TRUE(std::filesystem::exists(sim.pathFor("/dev/urandom")));
}

// ---------------------------------------------------------------------------
// The random device and the pool.

TEST(SimulatedKernelDevice, WritabilityFollowsThePoolLevel) {
  Sim::SimulatedKernel sim;
  int fd = sim.open(Kernel::randomDevicePath, O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(sim.isOpen(fd));
  // The device is writable while the level is below the write threshold, 896 at the start: 895 is
  // writable, 896 is not. The same descriptor stays open throughout, so its state has to change
  // with the pool and not just when it is opened.
  struct Step {
    Vex::U32 level;
    bool writable;
  } steps[] = {{0, true}, {895, true}, {896, false}, {4096, false}, {100, true}, {896, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.level);
    sim.poolLevelIs(s.level);
    EXPECT_EQ(sim.poolLevel(), s.level);
    EXPECT_EQ(writable(fd), s.writable);
    EXPECT_EQ(sim.poolWantsEntropy(), s.writable);
  }
  sim.poolLevelIs(5000);
  // A level above the pool size is cut to it, so 5000 becomes 4096.
  EXPECT_EQ(sim.poolLevel(), 4096u);

  // A device opened while the pool is full starts out not writable.
  int second = sim.open("/dev/random", O_WRONLY);
  ASSERT_GE(second, 0);
  EXPECT_FALSE(writable(second));
  // 4096 less 4000 leaves 96, which is below 896, so both descriptors become writable together.
  sim.drain(4000);
  EXPECT_TRUE(writable(fd));
  EXPECT_TRUE(writable(second));
  EXPECT_EQ(sim.close(fd), 0);
  EXPECT_EQ(sim.close(second), 0);
}

TEST(SimulatedKernelDevice, ThresholdChangesTakeEffect) {
  Sim::SimulatedKernel sim;
  int fd = sim.open(Kernel::randomDevicePath, O_WRONLY);
  ASSERT_GE(fd, 0);
  sim.poolLevelIs(1000);
  // 1000 is not below the initial threshold of 896.
  EXPECT_FALSE(writable(fd));

  // Through the interface, as the feeder writes it: right-aligned, then plain.
  int thr = sim.open(Kernel::writeWakeupThresholdPath, O_WRONLY);
  ASSERT_GE(thr, 0);
  // The number is padded to 10 characters and followed by a newline, so 11 bytes are written and
  // the parser has to skip the leading blanks.
  std::string aligned = Vex::format("%10d\n", 3968).str();
  EXPECT_EQ(sim.write(thr, aligned.data(), aligned.size()), static_cast<ssize_t>(aligned.size()));
  EXPECT_EQ(sim.close(thr), 0);
  EXPECT_EQ(sim.writeWakeupThreshold(), 3968);
  // The descriptor was opened before the change and still follows it: 1000 is below 3968.
  EXPECT_TRUE(writable(fd));
  thr = sim.open(Kernel::writeWakeupThresholdPath, O_WRONLY);
  EXPECT_EQ(sim.write(thr, "1000\n", 5), 5);
  EXPECT_EQ(sim.close(thr), 0);
  // The shorter text replaces the longer one completely, leaving nothing of the 11 bytes behind.
  // The level equals the new threshold of 1000, so the device is no longer writable.
  EXPECT_EQ(sim.fileContent(Kernel::writeWakeupThresholdPath), "1000\n");
  EXPECT_FALSE(writable(fd));

  // Through the API.
  sim.writeWakeupThresholdIs(1001);
  // One above the level of 1000 is enough.
  EXPECT_TRUE(writable(fd));
  // A negative threshold lets no writer through.
  sim.writeWakeupThresholdIs(-16);
  sim.poolLevelIs(0);
  EXPECT_FALSE(writable(fd));

  // By editing the file; it counts from the next call into the simulator.
  sim.fileContentIs(Kernel::writeWakeupThresholdPath, "2048\n");
  EXPECT_EQ(sim.writeWakeupThreshold(), 2048);
  // Takes nothing from the pool; it is merely a call into the simulator.
  sim.drain(0);
  EXPECT_TRUE(writable(fd));
  EXPECT_EQ(sim.close(fd), 0);
}

// A write is taken as a whole or refused with EINVAL. A refused one leaves the threshold as it was
// and leaves no record.
TEST(SimulatedKernelDevice, ThresholdWritesAreRecordedAndParsedLikeProc) {
  Sim::SimulatedKernel sim;
  // The order matters: the three refused texts come after -32 and must still find -32 in place.
  // They are a number with a trailing letter, an empty line, and a number too large for an int. An
  // accepted write returns its full length, 11 for the padded "      3968\n".
  struct Case {
    const char* path;
    const char* text;
    long result;
    int error;
    int value;
  } cases[] = {
      {Kernel::readWakeupThresholdPath, "384\n", 4, 0, 384},
      {Kernel::readWakeupThresholdPath, "64\n", 3, 0, 64},
      {Kernel::writeWakeupThresholdPath, "      3968\n", 11, 0, 3968},
      {Kernel::writeWakeupThresholdPath, "128\n", 4, 0, 128},
      {Kernel::writeWakeupThresholdPath, "-32\n", 4, 0, -32},
      {Kernel::writeWakeupThresholdPath, "12x\n", -1, EINVAL, -32},
      {Kernel::writeWakeupThresholdPath, "\n", -1, EINVAL, -32},
      {Kernel::writeWakeupThresholdPath, "99999999999\n", -1, EINVAL, -32},
  };
  // Collects the texts that should be recorded, index 0 for the read threshold and index 1 for the
  // write threshold.
  std::vector<std::string> accepted[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int fd = sim.open(c.path, O_WRONLY);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(sim.write(fd, c.text, std::strlen(c.text)), c.result);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(sim.close(fd), 0);
    bool read = std::string_view(c.path) == Kernel::readWakeupThresholdPath;
    EXPECT_EQ(read ? sim.readWakeupThreshold() : sim.writeWakeupThreshold(), c.value);
    if (c.result >= 0) accepted[read ? 0 : 1].push_back(c.text);
  }
  std::vector<std::string> reads;
  for (const auto& w : sim.writesTo(Kernel::readWakeupThresholdPath)) reads.push_back(w.bytes);
  std::vector<std::string> writes;
  for (const auto& w : sim.writesTo(Kernel::writeWakeupThresholdPath)) writes.push_back(w.bytes);
  EXPECT_EQ(reads, accepted[0]);
  EXPECT_EQ(writes, accepted[1]);
  // With both lists equal, matching totals show that no write was recorded under some other path.
  EXPECT_EQ(sim.writes().size(), accepted[0].size() + accepted[1].size());
}

TEST(SimulatedKernelDevice, AddEntropyIsRecordedAndFillsThePool) {
  Sim::SimulatedKernel sim;
  int fd = sim.open("/dev/random", O_WRONLY);
  ASSERT_GE(fd, 0);
  sim.poolLevelIs(800);
  PoolRecord record(64, 8, 8);
  for (int i = 0; i < 8; ++i) record.data()[i] = static_cast<unsigned char>(0xA0 + i);
  EXPECT_EQ(sim.addEntropy(fd, record.get()), 0);
  // The credit is the stated number of bits: 800 + 64 = 864, still below 896. The second call
  // makes it 928, and the device stops being writable.
  EXPECT_EQ(sim.poolLevel(), 864u);
  EXPECT_TRUE(writable(fd));
  EXPECT_EQ(sim.addEntropy(fd, record.get()), 0);
  EXPECT_EQ(sim.poolLevel(), 928u);
  EXPECT_FALSE(writable(fd));
  ASSERT_EQ(sim.addEntropyCalls().size(), 2u);
  const auto& call = sim.addEntropyCalls()[0];
  EXPECT_EQ(call.fd, fd);
  EXPECT_EQ(call.entropyCount, 64);
  EXPECT_EQ(call.bufSize, 8);
  EXPECT_THAT(call.bytes, ElementsAre(0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7));

  // Credit stops at the pool size.
  PoolRecord big(8 * 512, 512, 512);
  // The level would be 928 + 4096 = 5024 and is held at the pool size of 4096, while the bytes are
  // recorded in full.
  EXPECT_EQ(sim.addEntropy(fd, big.get()), 0);
  EXPECT_EQ(sim.poolLevel(), 4096u);
  EXPECT_EQ(sim.addEntropyCalls().back().bytes.size(), 512u);

  // An empty record is accepted and credits nothing.
  PoolRecord empty(0, 0, 0);
  sim.poolLevelIs(10);
  EXPECT_EQ(sim.addEntropy(fd, empty.get()), 0);
  EXPECT_EQ(sim.poolLevel(), 10u);
  EXPECT_TRUE(sim.addEntropyCalls().back().bytes.empty());
  // Counts what callers credited and not what the pool took: 64 + 64 + 4096 = 4224, although the
  // last large record raised the level by only 3168.
  EXPECT_EQ(sim.creditedBits(), 64u + 64u + 8u * 512u) << "what was credited, beyond what the pool held";
  // Clears the running sum of credited bits along with the records.
  sim.clearRecords();
  EXPECT_EQ(sim.creditedBits(), 0u);
  EXPECT_EQ(sim.close(fd), 0);
}

TEST(SimulatedKernelDevice, AddEntropyRefusesWhatItCannotTake) {
  Sim::SimulatedKernel sim;
  int device = sim.open("/dev/random", O_WRONLY);
  int file = sim.open(Kernel::poolSizePath, O_RDONLY);
  ASSERT_GE(device, 0);
  ASSERT_GE(file, 0);
  int pipeFds[2];
  // These descriptors are open but were not handed out by the simulator. EBADF for them shows that
  // it goes by its own list and not by whether the number is valid.
  ASSERT_EQ(::pipe(pipeFds), 0);
  PoolRecord ok(8, 1, 1);
  // 512 bytes are accepted in the test above, and 513 is one too many. The block holds a single
  // byte, so the size has to be refused before any data is copied, or the copy would run past the
  // block.
  PoolRecord tooLarge(8, 513, 1);
  PoolRecord negativeSize(8, -1, 1);
  PoolRecord negativeCount(-8, 1, 1);
  struct Case {
    const char* name;
    int fd;
    const rand_pool_info* info;
    int error;
  } cases[] = {
      {"not handed out", pipeFds[1], ok.get(), EBADF},
      {"never open", 12345, ok.get(), EBADF},
      {"not the device", file, ok.get(), ENOTTY},
      {"no record", device, nullptr, EFAULT},
      {"buffer too large", device, tooLarge.get(), EINVAL},
      {"negative size", device, negativeSize.get(), EINVAL},
      {"negative credit", device, negativeCount.get(), EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(sim.addEntropy(c.fd, c.info), -1);
    EXPECT_EQ(errno, c.error);
  }
  // A refused call must leave neither a record nor any credit.
  EXPECT_TRUE(sim.addEntropyCalls().empty());
  EXPECT_EQ(sim.poolLevel(), 0u);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// The level falls only through a direct drain or through time that the test passes on with a drain
// rate set. Until a rate is given, advancing changes nothing.
TEST(SimulatedKernelDevice, PoolDrainsOnlyWhenTold) {
  Sim::SimulatedKernel sim;
  int fd = sim.open("/dev/random", O_WRONLY);
  ASSERT_GE(fd, 0);
  sim.poolLevelIs(1000);
  sim.advance(10);
  EXPECT_EQ(sim.poolLevel(), 1000u);  // no drain rate yet

  sim.drainRateIs(40);
  EXPECT_EQ(sim.drainRate(), 40);
  // 2.5 s at 40 bits a second takes 100 bits, from 1000 to 900. The next 0.125 s takes 5 more, and
  // 895 is the first level below the threshold.
  sim.advance(2.5);
  EXPECT_EQ(sim.poolLevel(), 900u);
  EXPECT_FALSE(writable(fd));
  sim.advance(0.125);
  EXPECT_EQ(sim.poolLevel(), 895u);
  EXPECT_TRUE(writable(fd));
  // Time does not run backwards: a negative step must not refill the pool.
  sim.advance(-1);
  EXPECT_EQ(sim.poolLevel(), 895u);

  // Fractions of a bit add up over many small steps.
  sim.drainRateIs(1);
  // Eight steps of 0.25 s at 1 bit a second make 2 bits. If each step were rounded down on its
  // own, nothing would ever drain.
  for (int i = 0; i < 8; ++i) sim.advance(0.25);
  EXPECT_EQ(sim.poolLevel(), 893u);

  // Far more than the pool holds; the level stops at 0 and must not wrap around.
  sim.advance(1e9);
  EXPECT_EQ(sim.poolLevel(), 0u);
  sim.poolLevelIs(20);
  sim.drain(5);
  EXPECT_EQ(sim.poolLevel(), 15u);
  sim.drain(100);
  EXPECT_EQ(sim.poolLevel(), 0u);

  // A new pool size has to appear in the file as well as in the limit on the level.
  sim.poolSizeIs(512);
  EXPECT_EQ(sim.fileContent(Kernel::poolSizePath), "512\n");
  sim.poolLevelIs(600);
  EXPECT_EQ(sim.poolLevel(), 512u);
  EXPECT_EQ(sim.close(fd), 0);
}

TEST(SimulatedKernelDevice, DeviceReadsAndWritesNeedTheRightMode) {
  Sim::SimulatedKernel sim;
  int reader = sim.open("/dev/random", O_RDONLY);
  int writer = sim.open("/dev/random", O_WRONLY);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  unsigned char buf[32] = {};
  // The read is served in full although the pool is at level 0; it does not wait for entropy.
  EXPECT_EQ(sim.read(reader, buf, sizeof buf), 32);
  errno = 0;
  // The descriptor is a valid one of the simulator's own; it is the mode it was opened with that
  // refuses the call.
  EXPECT_EQ(sim.read(writer, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(sim.write(reader, "ab", 2), -1);
  EXPECT_EQ(errno, EBADF);
  // Plain writes mix bytes in without crediting any.
  EXPECT_EQ(sim.write(writer, "ab", 2), 2);
  EXPECT_EQ(sim.poolLevel(), 0u);
  // Only the accepted write is recorded, not the one tried on the reader.
  ASSERT_EQ(sim.writesTo("/dev/random").size(), 1u);
  EXPECT_EQ(sim.writesTo("/dev/random")[0].bytes, "ab");
  EXPECT_EQ(sim.close(reader), 0);
  EXPECT_EQ(sim.close(writer), 0);
}

// ---------------------------------------------------------------------------
// Injected failures.

TEST(SimulatedKernelFailures, InjectedFailureReturnsMinusOneWithErrnoOnce) {
  // One case for each kind of call, with the path that the call below uses. For the rename it is
  // the new name that is matched, and a pause has no path at all.
  struct Case {
    Operation operation;
    const char* path;
    int error;
  } cases[] = {
      {Operation::open, "/dev/random", EACCES},
      {Operation::read, Kernel::poolSizePath, EIO},
      {Operation::write, Kernel::writeWakeupThresholdPath, ENOSPC},
      {Operation::close, Kernel::readWakeupThresholdPath, EINTR},
      {Operation::addEntropy, "/dev/random", EPERM},
      {Operation::symlink, "/dev/entropy.lnk", EROFS},
      {Operation::rename, "/dev/entropy", EXDEV},
      {Operation::unlink, "/dev/entropy.lnk", EBUSY},
      {Operation::usleep, "", EINTR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Sim::operationName(c.operation));
    Sim::SimulatedKernel sim;
    // Gives the rename and unlink cases a file to work on.
    sim.fileContentIs("/dev/entropy.lnk", "");
    // Everything the calls need is opened before the failure is ordered, so that in the open case
    // it strikes the call under test and not one of these.
    int device = sim.open("/dev/random", O_WRONLY);
    int poolSize = sim.open(Kernel::poolSizePath, O_RDONLY);
    int threshold = sim.open(Kernel::writeWakeupThresholdPath, O_WRONLY);
    int readThreshold = sim.open(Kernel::readWakeupThresholdPath, O_WRONLY);
    ASSERT_GE(device, 0);
    ASSERT_GE(poolSize, 0);
    ASSERT_GE(threshold, 0);
    ASSERT_GE(readThreshold, 0);
    PoolRecord record(8, 1, 1);
    char buf[16];
    // Called twice for each case, first to fail and then to succeed. That works only if the failed
    // call leaves everything as it was.
    auto call = [&]() -> long {
      switch (c.operation) {
        case Operation::open: return sim.open("/dev/random", O_WRONLY);
        case Operation::read: return sim.read(poolSize, buf, sizeof buf);
        case Operation::write: return sim.write(threshold, "128\n", 4);
        case Operation::close: return sim.close(readThreshold);
        case Operation::addEntropy: return sim.addEntropy(device, record.get());
        case Operation::symlink: return sim.symlink("/dev/random", "/dev/entropy.lnk");
        case Operation::rename: return sim.rename("/dev/entropy.lnk", "/dev/entropy");
        case Operation::unlink: return sim.unlink("/dev/entropy.lnk");
        case Operation::usleep: return sim.usleep(1000);
      }
      return 0;
    };
    // The symlink case needs the name free once the failure has passed.
    if (c.operation == Operation::symlink) {
      // Done before the failure is armed. Otherwise the second symlink would fail with EEXIST and
      // hide whether the injected failure was used up.
      ASSERT_EQ(sim.unlink("/dev/entropy.lnk"), 0);
    }
    // The four opens above are already on record, so the check compares with this count, while the
    // other records must simply be empty.
    std::size_t opensBefore = sim.opened().size();
    sim.failNext(c.operation, c.path, c.error);
    errno = 0;
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(sim.calls().back().operation, c.operation);
    EXPECT_EQ(sim.calls().back().error, c.error);
    // The failed call did nothing.
    EXPECT_EQ(sim.opened().size(), opensBefore);
    EXPECT_TRUE(sim.addEntropyCalls().empty());
    EXPECT_TRUE(sim.writes().empty());
    EXPECT_TRUE(sim.closed().empty());
    // A close that fails by order keeps the descriptor open, so the second close in that case
    // still has something to close.
    EXPECT_TRUE(sim.isOpen(readThreshold));
    // The next one goes through.
    errno = 0;
    // An open gives a descriptor and reads and writes give a length, so success is any result from
    // 0 up.
    EXPECT_GE(call(), 0);
    EXPECT_EQ(errno, 0);
  }
}

TEST(SimulatedKernelFailures, FailuresMatchTheirPathOrAnyPathAndCanPersist) {
  Sim::SimulatedKernel sim;
  // The count of 2 is used up only by calls that match. The open of the pool size file does not
  // use one; the open through the link and the one spelled "/dev//random" do, so the third open of
  // the device succeeds.
  sim.failNext(Operation::open, "/dev/random", EACCES, 2);
  EXPECT_GE(sim.open(Kernel::poolSizePath, O_RDONLY), 0);  // other path
  // The path as resolved counts: the link leads to the device.
  ASSERT_EQ(sim.symlink("/dev/random", "/dev/entropy"), 0);
  errno = 0;
  EXPECT_EQ(sim.open("/dev/entropy", O_WRONLY), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(sim.open("/dev//random", O_WRONLY), -1);
  int fd = sim.open("/dev/random", O_WRONLY);
  EXPECT_GE(fd, 0);

  // An empty path matches any path, and the failure lasts until it is cleared. "/a" does not
  // exist, yet the error is EPERM and not ENOENT: the ordered failure comes before any look at the
  // file.
  sim.failAlways(Operation::unlink, "", EPERM);
  for (const char* path : {"/a", "/dev/entropy", "/b"}) {
    errno = 0;
    EXPECT_EQ(sim.unlink(path), -1);
    EXPECT_EQ(errno, EPERM);
  }
  sim.clearFailures();
  // The link is still there to be removed, since the failed unlink did not touch it.
  EXPECT_EQ(sim.unlink("/dev/entropy"), 0);

  // Renames match either name.
  sim.failNext(Operation::rename, "/dev/entropy", EXDEV);
  sim.fileContentIs("/x", "");
  errno = 0;
  EXPECT_EQ(sim.rename("/x", "/dev/entropy"), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(sim.rename("/x", "/dev/entropy"), 0);

  // An errno of 0 would make a failure without a cause, so it is refused when the failure is
  // ordered.
  EXPECT_THROW(sim.failNext(Operation::open, "", 0), Vex::RangeException);
}

// ---------------------------------------------------------------------------
// Pauses and records.

// A pause blocks the agent's thread: in virtual time the clock moves on by
// its length and nothing runs meanwhile; what fell due runs from the loop
// afterwards. Both interfaces pause so, and neither sleeps for it.
TEST(KernelPauses, InVirtualTimeAPauseMovesTheClockAndRunsNothing) {
  class Alarm : public Vex::Clock::NotifieeConst {
   public:
    void onTime() override { firedAt = Vex::now(); }
    // -1 means that the alarm has not gone off.
    double firedAt = -1;
  };
  Sim::SimulatedKernel sim;
  Kernel::SystemInterface system;
  for (Kernel::Interface* kernel : {static_cast<Kernel::Interface*>(&sim), static_cast<Kernel::Interface*>(&system)}) {
    SCOPED_TRACE(kernel == &sim ? "simulated" : "system");
    // Made anew for each interface and gone at the end of each pass, so both are tested from a
    // fresh start.
    TestSupport::ManualTime time;
    const double start = Vex::now();
    auto alarm = Vex::VFPtrInterface::allocate<Alarm>();
    // Due 0.5 ms after the start, in the middle of the first pause of 1 ms.
    alarm->timeMinIs(start + 0.0005);
    alarm->notifierIs(Vex::activityManager()->clock());
    alarm->isRegisteredNotifieeIs(true);
    EXPECT_EQ(kernel->usleep(1000), 0);
    EXPECT_EQ(kernel->usleep(250), 0);
    // Both pauses add up: 1000 + 250 microseconds are 0.00125 s.
    EXPECT_DOUBLE_EQ(Vex::now(), start + 0.00125);
    EXPECT_EQ(alarm->firedAt, -1) << "ran during a pause";
    Vex::activityManager()->runReady();
    // The alarm sees the time after both pauses and not the 0.0005 s at which it fell due.
    EXPECT_DOUBLE_EQ(alarm->firedAt, start + 0.00125);
    alarm->isRegisteredNotifieeIs(false);
  }
  // Two entries from two passes: the second pass went to the system's interface, so nothing was
  // added to the simulator's record.
  EXPECT_THAT(sim.pauses(), ElementsAre(1000u, 250u));
}

TEST(SimulatedKernelRecords, PausesAreRecordedAndInRealTimeReturnAtOnce) {
  // The result depends on the clock's mode, so a test that left virtual time switched on is caught
  // here and not through a puzzling failure below.
  ASSERT_FALSE(Vex::activityManager()->manualMode());
  Sim::SimulatedKernel sim;
  const double before = Vex::now();
  EXPECT_EQ(sim.usleep(1000), 0);
  EXPECT_EQ(sim.usleep(250), 0);
  EXPECT_EQ(sim.usleep(250), 0);
  EXPECT_THAT(sim.pauses(), ElementsAre(1000u, 250u, 250u));
  // An exact comparison works because in this mode the clock moves only with a turn of the loop,
  // and none is run here.
  EXPECT_EQ(Vex::now(), before) << "no loop turn, no pause: the clock stays";
  sim.realSleepIs(true);
  // Only the setting is checked; no pause follows, so the test itself never sleeps.
  EXPECT_TRUE(sim.realSleep());
}

// However long a run, each kind of record keeps only its most recent window
// and counts the rest.
TEST(SimulatedKernelRecords, ALongRunKeepsOnlyTheMostRecentRecords) {
  ASSERT_FALSE(Vex::activityManager()->manualMode());
  Sim::SimulatedKernel sim;
  EXPECT_EQ(sim.recordLimit(), Sim::SimulatedKernel::defaultRecordLimit);
  // Ten more than the limit, so the oldest ten have to go.
  for (std::size_t i = 0; i < Sim::SimulatedKernel::defaultRecordLimit + 10; ++i) sim.usleep(0);
  EXPECT_EQ(sim.pauses().size(), Sim::SimulatedKernel::defaultRecordLimit);

  sim.recordLimitIs(3);
  EXPECT_EQ(sim.pauses().size(), 3u) << "a lower limit applies to what is kept already";
  sim.clearRecords();
  const int device = sim.open("/dev/random", O_WRONLY);
  ASSERT_GE(device, 0);
  const PoolRecord record(8, 4, 4);
  // Each pass makes five calls: open, write, close, addEntropy and usleep. The pass number goes
  // into the written bytes and the pause length, which shows afterwards which records were kept.
  for (unsigned i = 0; i < 100; ++i) {
    const int fd = sim.open("/data", O_WRONLY | O_CREAT, 0600);
    const std::string bytes = std::to_string(i);
    EXPECT_EQ(sim.write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(sim.close(fd), 0);
    EXPECT_EQ(sim.addEntropy(device, record.get()), 0);
    sim.usleep(i);
  }
  EXPECT_THAT(sim.pauses(), ElementsAre(97u, 98u, 99u));
  EXPECT_EQ(sim.pauses().total(), 100u);
  EXPECT_EQ(sim.writes().back().bytes, "99");
  EXPECT_EQ(sim.writes().total(), 100u);
  EXPECT_EQ(sim.calls().back().operation, Operation::usleep);
  // 100 passes of five calls, plus the open of the device before the loop. total() also counts the
  // records that were dropped.
  EXPECT_EQ(sim.calls().total(), 501u);
  for (std::size_t kept : {sim.calls().size(), sim.opened().size(), sim.closed().size(), sim.writes().size(),
                           sim.addEntropyCalls().size()}) {
    EXPECT_EQ(kept, 3u);
  }
  sim.clearRecords();
  // Clearing resets the count of dropped records too, not just the window.
  EXPECT_EQ(sim.calls().total(), 0u);
  EXPECT_TRUE(sim.calls().empty());
}

TEST(SimulatedKernelRecords, DescriptorsAreTrackedAndOnlyOwnOnesTouched) {
  int pipeFds[2];
  // A pair of real descriptors that the simulator knows nothing of; they must still be open after
  // it has refused them and after it is gone.
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::vector<int> stillOpen;
  {
    Sim::SimulatedKernel sim;
    int device = sim.open("/dev/random", O_WRONLY);
    int file = sim.open("/data", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(device, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(sim.write(file, "abc", 3), 3);
    EXPECT_EQ(sim.close(file), 0);
    errno = 0;
    // The number was handed out once but given back, so it is refused like a foreign one.
    EXPECT_EQ(sim.close(file), -1);
    EXPECT_EQ(errno, EBADF);

    // Descriptors it did not hand out are refused, not used.
    errno = 0;
    EXPECT_EQ(sim.write(pipeFds[1], "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(sim.close(pipeFds[0]), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(descriptorValid(pipeFds[0]));

    ASSERT_EQ(sim.opened().size(), 2u);
    EXPECT_EQ(sim.opened()[0].fd, device);
    EXPECT_EQ(sim.opened()[0].path, "/dev/random");
    EXPECT_EQ(sim.opened()[0].flags, O_WRONLY);
    EXPECT_EQ(sim.opened()[1].path, "/data");
    EXPECT_EQ(sim.opened()[1].flags, O_RDWR | O_CREAT);
    ASSERT_EQ(sim.closed().size(), 1u);
    EXPECT_EQ(sim.closed()[0].fd, file);
    EXPECT_EQ(sim.closed()[0].path, "/data");
    EXPECT_THAT(sim.openDescriptors(), ElementsAre(device));
    ASSERT_EQ(sim.writes().size(), 1u);
    EXPECT_EQ(sim.writes()[0].bytes, "abc");
    EXPECT_EQ(sim.fileContent("/data"), "abc");

    std::vector<Operation> operations;
    for (const auto& call : sim.calls()) operations.push_back(call.operation);
    // calls() lists refused calls as well: the fifth entry is the second close of `file`, and the
    // last two are the tries on the pipe. writes() and closed() above hold only what succeeded.
    EXPECT_THAT(operations, ElementsAre(Operation::open, Operation::open, Operation::write, Operation::close,
                                        Operation::close, Operation::write, Operation::close));
    EXPECT_EQ(sim.calls()[0].result, device);
    EXPECT_EQ(sim.calls()[4].error, EBADF);

    sim.clearRecords();
    EXPECT_TRUE(sim.calls().empty());
    EXPECT_TRUE(sim.opened().empty());
    // Clearing the records forgets the history but not the open descriptors.
    EXPECT_TRUE(sim.isOpen(device));
    // Carried out of the block so that the number can be checked once the simulator is gone.
    stillOpen.push_back(device);
    EXPECT_TRUE(descriptorValid(device));
  }
  // The simulator gives back what it still held when it goes.
  EXPECT_FALSE(descriptorValid(stillOpen[0]));
  EXPECT_TRUE(descriptorValid(pipeFds[0]));
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
