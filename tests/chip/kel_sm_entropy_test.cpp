// The kernel entropy feeder on the simulated chip and kernel: starting and
// stopping with the switch, the kernel files and the link, one number per
// writable report, the repeat check, the bounds of the pool record, and the
// stops that end the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client_dirs.h"
#include "kel/kel_trace.h"
#include "recorded_bytes.h"
#include "sim_driver.h"

namespace {

using Kel::KelSm;
using Op = Sim::SimulatedKernel::Operation;
using Sim::Fault;
using testing::ElementsAre;
using testing::IsEmpty;

const char* const started = "SECURITY_HW_ENTROPY_START: Hardware entropy generation started.";
const char* const stopped = "SECURITY_HW_ENTROPY_STOP: Hardware entropy generation stopped.";
const char* const unsupported =
    "SECURITY_HW_ENTROPY_UNSUPPORTED: Security chip firmware does not support hardware entropy generation.";
const char* const repeatError =
    "SECURITY_HW_ENTROPY_ERROR: Hardware entropy generation is encountering errors: Same random number generated "
    "consecutively.";
const char* const recovered = "SECURITY_HW_ENTROPY_RECOVER: Hardware entropy generation is now working properly.";

const std::string poolSize = Kernel::poolSizePath;
const std::string readThreshold = Kernel::readWakeupThresholdPath;
const std::string writeThreshold = Kernel::writeWakeupThresholdPath;

// A driver on the simulated chip and kernel, the hardware entropy switch set
// before it is built. The simulated pool starts empty, so a running feeder
// fills it: 16 numbers of 32 bytes bring it from 0 to 4096 bits, above the
// write wake-up threshold of 3968.
struct Feeder : TestSupport::SimDriver {
  explicit Feeder(bool on = true, Sim::ChipSettings chip = TestSupport::promptChip()) : SimDriver(std::move(chip)) {
    securityConfig->entropySourceHardwareIs(on);
    config->maxRngVerifyFailIs(3);
    config->maxConsecutiveResetsIs(1);  // the error gate opens at the first error
  }

  // Built, through its start-up checks, with the pool as full as it wants.
  void start() {
    build();
    EXPECT_TRUE(settle());
  }
  // The pool wants nothing: a start without any number.
  void poolFull() { kernel.poolLevelIs(kernel.poolSize()); }
  // The pool loses `numbers` numbers' worth of bits; the feeder refills it.
  void want(Vex::U32 numbers = 1) {
    kernel.drain(numbers * 8 * config->rngBytes());
    EXPECT_TRUE(refilled());
  }
  // The loop hears the pool's report, and the feeder fills the pool.
  bool refilled() {
    Vex::activityManager()->runUntilIdle();
    return settle();
  }
  bool running() const { return securityStatus->entropySourceHardwareEnabled(); }
  Vex::U64 numbers() const { return kernel.addEntropyCalls().total(); }
  const rand_pool_info* record() const { return static_cast<const rand_pool_info*>(sm->poolInfo()); }
  const Vex::U8* recordData() const { return static_cast<const Vex::U8*>(sm->poolInfo()) + 8; }
  const Vex::U8* answer() const { return static_cast<const Vex::U8*>(sm->responseBuffer()); }

  // The kernel calls but the pauses, as "open PATH", "symlink TARGET LINK",
  // "rename FROM TO".
  std::vector<std::string> kernelCalls() const {
    std::vector<std::string> out;
    for (const auto& c : kernel.calls()) {
      if (c.operation == Op::usleep) continue;
      out.push_back(std::string(Sim::operationName(c.operation)) + " " + c.path + (c.path2.empty() ? "" : " " + c.path2));
    }
    return out;
  }
  std::vector<std::string> writtenTo(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& w : kernel.writesTo(path)) out.push_back(w.bytes);
    return out;
  }
};

std::vector<std::string> thresholdTexts(int threshold) {
  return {Vex::format("%10d\n", threshold).str(), Vex::format("%d\n", threshold).str()};
}

// ---- Starting and stopping ----

TEST(KelSmFeeder, StartsAtTheProbesAnswerAndSetsUpTheKernelInOrder) {
  Feeder d;
  d.poolFull();
  d.start();
  EXPECT_THAT(d.kernelCalls(),
              ElementsAre("open " + poolSize, "read " + poolSize, "close " + poolSize, "open " + readThreshold,
                          "write " + readThreshold, "close " + readThreshold, "open " + writeThreshold,
                          "write " + writeThreshold, "close " + writeThreshold, "open " + writeThreshold,
                          "write " + writeThreshold, "close " + writeThreshold, "open /dev/random",
                          "unlink /dev/entropy.lnk", "symlink /dev/random /dev/entropy.lnk",
                          "rename /dev/entropy.lnk /dev/entropy"));
  EXPECT_THAT(d.writtenTo(readThreshold), ElementsAre("384\n"));
  EXPECT_EQ(d.writtenTo(writeThreshold), thresholdTexts(3968)) << "right-aligned in ten columns, then plain";
  EXPECT_EQ(d.kernel.readWakeupThreshold(), 384);
  EXPECT_EQ(d.kernel.writeWakeupThreshold(), 3968);
  EXPECT_EQ(d.kernel.entropyLinkTarget(), "/dev/random");
  ASSERT_EQ(d.kernel.opened().size(), 5u);
  EXPECT_EQ(d.kernel.opened()[0].flags, O_RDONLY);
  EXPECT_EQ(d.kernel.opened()[4].path, "/dev/random");
  EXPECT_EQ(d.kernel.opened()[4].flags, O_WRONLY);
  EXPECT_EQ(d.kernel.openDescriptors(), std::vector<int>{d.fd->descriptor()}) << "every file but the device closed";
  EXPECT_FALSE(d.fd->notifyOnReadable());
  EXPECT_TRUE(d.fd->notifyOnWritable());
  EXPECT_TRUE(d.running());
  ASSERT_NE(d.record(), nullptr);
  EXPECT_EQ(d.record()->entropy_count, 256);
  EXPECT_EQ(d.record()->buf_size, 32);
  EXPECT_TRUE(d.allZero(d.recordData(), 32));
  EXPECT_THAT(d.logs.lines(), ElementsAre(started));
}

TEST(KelSmFeeder, TracesItsStepsANumberAndItsStop) {
  Feeder d;
  d.poolFull();
  TestSupport::TraceLevels levels(Kel::kelTraceHandle().facility(), Vex::TraceFacility::allLevels);
  TestSupport::CaptureTrace trace;
  d.start();
  d.want(1);
  d.securityConfig->entropySourceHardwareIs(false);
  std::vector<std::string> feeder;
  for (std::string t : trace.texts()) {
    for (const char* prefix : {"int Kel::KelSm::processEntropySetup", "void Kel::KelSm::handleHardwareEntropyEnabled",
                               "void Kel::KelSm::doGenEntropy", "doGenEntropy", "void Kel::KelSm::linkEntropyDevice",
                               "void Kel::KelSm::handleNeedEntropy", "handleNeedEntropy:",
                               "int Kel::KelSm::processRandomNumber"}) {
      if (t.rfind(prefix, 0) != 0) continue;
      if (const auto at = t.find("addr: "); at != std::string::npos) t = t.substr(0, at + 6) + "ADDRESS";
      feeder.push_back(t);
      break;
    }
  }
  EXPECT_THAT(feeder,
              ElementsAre("int Kel::KelSm::processEntropySetup()", "void Kel::KelSm::handleHardwareEntropyEnabled()",
                          "void Kel::KelSm::doGenEntropyInit()", "doGenEntropyInit: poolInfo alloc: addr: ADDRESS",
                          "doGenEntropyInit: poolSizeBits: 4096", "doGenEntropyInit: writeThresholdBits: 3968",
                          "doGenEntropyInit: notifyOnWritable true",
                          "void Kel::KelSm::linkEntropyDevice(Vex::String) const deviceName: /dev/random",
                          "void Kel::KelSm::handleNeedEntropy() state: idle writableCount: 1",
                          "handleNeedEntropy: idle: notifyOnWritable false", "int Kel::KelSm::processRandomNumber()",
                          "void Kel::KelSm::handleHardwareEntropyEnabled()", "void Kel::KelSm::doGenEntropyCleanup()",
                          "void Kel::KelSm::linkEntropyDevice(Vex::String) const deviceName: /dev/urandom",
                          "doGenEntropyCleanup: notifyOnWritable false"));
}

TEST(KelSmFeeder, FeedsOneNumberPerWritableReportWithNoReportWhileANumberIsOnItsWay) {
  Feeder d;
  d.build();
  bool reportAskedInFlight = false;
  d.advanceWhile(
      [&] {
        if (d.sm->agentState() == KelSm::idle_ && d.status->checksComplete() && d.bus->pendingCount() == 0 &&
            !d.kernel.poolWantsEntropy())
          return false;
        if (d.sm->agentState() == KelSm::call_ && d.sm->responseCallback() == KelSm::rng_)
          reportAskedInFlight = reportAskedInFlight || d.fd->notifyOnWritable();
        return true;
      },
      30, 0.0001);
  EXPECT_FALSE(reportAskedInFlight);
  EXPECT_EQ(d.numbers(), 16u);
  EXPECT_EQ(d.fd->writableCount(), 16u) << "one number a report";
  EXPECT_EQ(d.kernel.poolLevel(), 4096u);
  for (const auto& call : d.kernel.addEntropyCalls()) {
    EXPECT_EQ(call.fd, d.fd->descriptor());
    EXPECT_EQ(call.entropyCount, 256);
    EXPECT_EQ(call.bufSize, 32);
  }
  const std::vector<Vex::U8> last(d.chip().lastRandom().begin(), d.chip().lastRandom().begin() + 32);
  EXPECT_EQ(d.kernel.addEntropyCalls().back().bytes, last);
  EXPECT_EQ(std::vector<Vex::U8>(d.recordData(), d.recordData() + 32), last) << "the record keeps the last number";
  EXPECT_TRUE(d.allZero(d.answer(), 32)) << "no copy stays in the answer";
  EXPECT_TRUE(d.fd->notifyOnWritable()) << "re-armed for the next report";
  d.want(3);
  EXPECT_EQ(d.numbers(), 19u);
  EXPECT_EQ(d.status->totalRngVerifyFails(), 0u);
}

TEST(KelSmFeeder, SwitchingOffRestoresTheLinkAndThresholdsAndGivesBackTheDeviceAndRecord) {
  TestSupport::RecordedBytes bytes;
  Feeder d;
  d.start();
  const int device = d.fd->descriptor();
  d.kernel.clearRecords();
  d.logs.records.clear();
  d.securityConfig->entropySourceHardwareIs(false);
  EXPECT_THAT(d.kernelCalls(),
              ElementsAre("unlink /dev/entropy.lnk", "symlink /dev/urandom /dev/entropy.lnk",
                          "rename /dev/entropy.lnk /dev/entropy", "close /dev/random", "open " + readThreshold,
                          "write " + readThreshold, "close " + readThreshold, "open " + writeThreshold,
                          "write " + writeThreshold, "close " + writeThreshold));
  EXPECT_THAT(d.writtenTo(readThreshold), ElementsAre("64\n"));
  EXPECT_THAT(d.writtenTo(writeThreshold), ElementsAre("128\n"));
  EXPECT_EQ(d.kernel.entropyLinkTarget(), "/dev/urandom");
  EXPECT_FALSE(d.kernel.isOpen(device));
  EXPECT_EQ(d.fd->descriptor(), -1);
  EXPECT_FALSE(d.fd->notifyOnWritable());
  EXPECT_EQ(d.sm->poolInfo(), nullptr);
  EXPECT_THAT(bytes.released, ElementsAre(40u)) << "the record, 8 bytes of header and 32 of data";
  EXPECT_TRUE(bytes.wiped);
  EXPECT_FALSE(d.running());
  EXPECT_THAT(d.logs.lines(), ElementsAre(stopped));
  d.kernel.poolLevelIs(0);
  d.advance(1.0);
  EXPECT_EQ(d.numbers(), 0u) << "nothing is fetched while stopped";
}

// Stopping is also what the probe's answer does with the switch off, what a
// repeated report of it does, and what the driver's destruction does.
TEST(KelSmFeeder, TheCleanUpRunsAgainWhileStoppedButLogsNoStopWithoutAStart) {
  Feeder d(false);
  d.start();
  EXPECT_EQ(d.kernel.entropyLinkTarget(), "/dev/urandom");
  EXPECT_EQ(d.kernel.readWakeupThreshold(), 64);
  EXPECT_EQ(d.kernel.writeWakeupThreshold(), 128);
  const std::vector<std::string> cleanUp{"unlink /dev/entropy.lnk",  "symlink /dev/urandom /dev/entropy.lnk",
                                         "rename /dev/entropy.lnk /dev/entropy", "open " + readThreshold,
                                         "write " + readThreshold, "close " + readThreshold,
                                         "open " + writeThreshold, "write " + writeThreshold,
                                         "close " + writeThreshold};
  EXPECT_EQ(d.kernelCalls(), cleanUp);
  for (auto again : std::vector<std::function<void()>>{[&] { d.sm->handleHardwareEntropyEnabled(); },
                                                       [&] { d.sm = nullptr; }}) {
    d.kernel.clearRecords();
    again();
    EXPECT_EQ(d.kernelCalls(), cleanUp);
  }
  EXPECT_THAT(d.logs.lines(), IsEmpty());
}

TEST(KelSmFeeder, AStartWhileRunningReleasesTheEarlierRecordAndDescriptorFirst) {
  TestSupport::RecordedBytes bytes;
  Feeder d(false);
  d.poolFull();
  d.build();
  ASSERT_EQ(d.sm->agentState(), KelSm::reset_);
  d.securityConfig->entropySourceHardwareIs(true);  // before the probe has answered: at once
  ASSERT_TRUE(d.running());
  ASSERT_TRUE(d.settle());  // and again at the probe's answer
  std::vector<int> devices;
  for (const auto& o : d.kernel.opened())
    if (o.path == "/dev/random") devices.push_back(o.fd);
  ASSERT_EQ(devices.size(), 2u);
  std::size_t deviceCloses = 0;
  for (const auto& c : d.kernel.closed()) deviceCloses += c.path == "/dev/random";
  EXPECT_EQ(deviceCloses, 1u) << "the earlier descriptor";
  EXPECT_EQ(d.kernel.openDescriptors(), std::vector<int>{d.fd->descriptor()});
  EXPECT_EQ(d.fd->descriptor(), devices.back());
  EXPECT_EQ(bytes.live(), 2u) << "the response buffer and one record";
  EXPECT_THAT(d.logs.lines(), ElementsAre(started, started));
  d.sm = nullptr;
  EXPECT_EQ(bytes.live(), 0u);
  EXPECT_TRUE(bytes.wiped);
  EXPECT_TRUE(d.kernel.openDescriptors().empty());
}

TEST(KelSmFeeder, AnotherConfigurationWithTheSwitchOnStartsTheFeederAndTheFirstOneStopsItAgain) {
  Feeder d(false);
  d.poolFull();
  d.start();
  auto other = TestSupport::make<Mgmt::Security::Config>("other");
  other->entropySourceHardwareIs(true);
  d.sm->mgmtSecurityConfigIs(Vex::Ptr<const Mgmt::Security::Config>(other.ptr()));
  EXPECT_TRUE(d.running());
  d.sm->mgmtSecurityConfigIs(Vex::Ptr<const Mgmt::Security::Config>(d.securityConfig.ptr()));
  EXPECT_FALSE(d.running());
  EXPECT_THAT(d.logs.lines(), ElementsAre(started, stopped));
}

// ---- The kernel files ----

struct PoolSizeCase {
  const char* name;
  std::optional<std::string> file;  // none: the file is not there
  int threshold;                    // pool size - 4 x 32
};

class KelSmFeederPoolSize : public testing::TestWithParam<PoolSizeCase> {};

TEST_P(KelSmFeederPoolSize, TheWriteThresholdIsThePoolSizeLessFourBitsPerByte) {
  const PoolSizeCase& c = GetParam();
  Feeder d;
  d.poolFull();
  if (c.file) {
    d.kernel.fileContentIs(poolSize, *c.file);
  } else {
    std::filesystem::remove(d.kernel.pathFor(poolSize));
  }
  d.build();
  d.settle(5.0);  // a threshold above the simulated pool's 4096 bits is never met
  EXPECT_EQ(d.writtenTo(writeThreshold), thresholdTexts(c.threshold));
  EXPECT_EQ(d.kernel.writeWakeupThreshold(), c.threshold);
  EXPECT_EQ(d.kernel.openDescriptors(), std::vector<int>{d.fd->descriptor()});
  EXPECT_THAT(d.logs.lines(), ElementsAre(started));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmFeederPoolSize,
    testing::Values(PoolSizeCase{"Read", "4096\n", 3968}, PoolSizeCase{"Larger", "8192\n", 8064},
                    PoolSizeCase{"TwoBytesSayNothing", "8\n", 3968},
                    PoolSizeCase{"BlanksBeforeTextAfter", "  512 bits", 384},
                    PoolSizeCase{"NoDigitsReadAsZero", "many\n", -128},
                    PoolSizeCase{"SmallerThanFourBitsPerByte", "100\n", -28},
                    PoolSizeCase{"Negative", "-100\n", -228},
                    // 1234567890123456 taken in 32 bits is 1015724736.
                    PoolSizeCase{"OnlySixteenBytesAreRead", "12345678901234567890\n", 1015724608},
                    PoolSizeCase{"Missing", std::nullopt, 3968}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuietFailureCase {
  const char* name;
  Op operation;
  std::string path;
  unsigned times;
  std::vector<std::string> logs;
};

class KelSmFeederQuietFailure : public testing::TestWithParam<QuietFailureCase> {};

// None of these stops the feeder; only a failed write of a value is logged.
TEST_P(KelSmFeederQuietFailure, TheFeederStartsAllTheSame) {
  const QuietFailureCase& c = GetParam();
  Feeder d;
  d.poolFull();
  d.kernel.failNext(c.operation, c.path, EIO, c.times);
  d.start();
  EXPECT_TRUE(d.running());
  EXPECT_EQ(d.kernel.entropyLinkTarget(), "/dev/random");
  EXPECT_EQ(d.logs.lines(), c.logs);
  EXPECT_EQ(d.kernel.openDescriptors(), std::vector<int>{d.fd->descriptor()});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmFeederQuietFailure,
    testing::Values(
        QuietFailureCase{"ReadThresholdDoesNotOpen", Op::open, readThreshold, 1, {started}},
        QuietFailureCase{"WriteThresholdDoesNotOpen", Op::open, writeThreshold, 2, {started}},
        QuietFailureCase{"PoolSizeDoesNotOpen", Op::open, poolSize, 1, {started}},
        QuietFailureCase{"PoolSizeDoesNotRead", Op::read, poolSize, 1, {started}},
        QuietFailureCase{"NoEarlierTemporaryLink", Op::unlink, "/dev/entropy.lnk", 1, {started}},
        QuietFailureCase{"ReadThresholdWriteFails",
                         Op::write,
                         readThreshold,
                         1,
                         {"SECURITY_HW_ENTROPY_FATAL_ERROR: Hardware entropy generation failed: " + readThreshold +
                              ": Input/output error",
                          started}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The repeat check ----

struct RepeatCase {
  const char* name;
  Vex::U32 maxRngVerifyFail;
  std::string numbers;  // r: the number before it again, n: a new one
  // After each number: the result, totalRngVerifyFails, currentRngVerifyFails.
  std::vector<std::vector<Vex::U32>> after;
};

class KelSmFeederRepeats : public testing::TestWithParam<RepeatCase> {};

// Numbers put straight into the answer, as the result read leaves them.
TEST_P(KelSmFeederRepeats, ConsecutiveRepeatsAreCountedAndTheLimitResetsTheChip) {
  const RepeatCase& c = GetParam();
  Feeder d;
  d.config->maxRngVerifyFailIs(c.maxRngVerifyFail);
  d.start();
  d.logs.records.clear();
  const Vex::U64 before = d.numbers();
  auto* answer = static_cast<Vex::U8*>(d.sm->responseBuffer());
  Vex::U8 fresh = 0;
  std::vector<std::vector<Vex::U32>> seen;
  for (char kind : c.numbers) {
    if (kind == 'r') {
      std::memcpy(answer, d.recordData(), 32);
    } else {
      std::memset(answer, ++fresh, 32);
    }
    const int rc = d.sm->processRandomNumber();
    seen.push_back({Vex::U32(rc), d.status->totalRngVerifyFails(), d.status->currentRngVerifyFails()});
    if (kind == 'r') {
      EXPECT_EQ(std::memcmp(answer, d.recordData(), 32), 0) << "a repeat changes neither";
    }
  }
  EXPECT_EQ(seen, c.after);
  const auto handedOver = static_cast<Vex::U64>(std::count(c.numbers.begin(), c.numbers.end(), 'n'));
  EXPECT_EQ(d.numbers(), before + handedOver);
  if (seen.back()[0] == 1) {
    EXPECT_THAT(d.logs.lines(), ElementsAre(repeatError));
  } else {
    EXPECT_THAT(d.logs.lines(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmFeederRepeats,
    testing::Values(RepeatCase{"LimitZero", 0, "r", {{1, 1, 0}}}, RepeatCase{"LimitOne", 1, "r", {{1, 1, 0}}},
                    RepeatCase{"LimitTwoOnce", 2, "r", {{0, 1, 1}}},
                    RepeatCase{"LimitTwoTwice", 2, "rr", {{0, 1, 1}, {1, 2, 0}}},
                    RepeatCase{"LimitTwoWithANewNumberBetween", 2, "rnr", {{0, 1, 1}, {0, 1, 0}, {0, 2, 1}}},
                    RepeatCase{"LimitThree", 3, "rrr", {{0, 1, 1}, {0, 2, 2}, {1, 3, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelSmFeeder, RepeatedNumbersFromTheChipAreCountedAndAtTheLimitResetTheChip) {
  Feeder d;
  d.start();
  d.logs.records.clear();
  const Vex::U64 before = d.numbers();
  for (int i = 0; i < 3; ++i) d.chip().faultAppend(Fault::repeatedRandom());
  d.want(1);
  EXPECT_TRUE(d.chip().faultScriptEmpty());
  EXPECT_EQ(d.status->totalRngVerifyFails(), 3u);
  EXPECT_EQ(d.status->currentRngVerifyFails(), 0u);
  EXPECT_EQ(d.status->totalChipResets(), 2u);
  EXPECT_EQ(d.numbers(), before + 1) << "after the reset a new number fills the pool";
  EXPECT_THAT(d.logs.lines(), ElementsAre(repeatError, recovered));
}

TEST(KelSmFeeder, AnAllZeroFirstNumberIsARepeat) {
  Feeder d;
  // Before its first number the chip's "previous" one is all zero: the
  // probe gets zeros, and the first number repeats them.
  d.chip().faultAppend(Fault::repeatedRandom());
  d.chip().faultAppend(Fault::repeatedRandom());
  d.start();
  EXPECT_TRUE(d.chip().faultScriptEmpty());
  EXPECT_EQ(d.status->totalRngVerifyFails(), 1u);
  EXPECT_EQ(d.status->currentRngVerifyFails(), 0u);
  EXPECT_EQ(d.numbers(), 16u);
}

// ---- The record's bounds ----

struct EmptyNumberCase {
  const char* name;
  Vex::U32 rngBytes;
};

class KelSmFeederEmptyNumbers : public testing::TestWithParam<EmptyNumberCase> {};

// A result length of 0 is no bus trouble: every number is a repeat, nothing
// reaches the kernel, and every third resets the chip.
TEST_P(KelSmFeederEmptyNumbers, EveryNumberIsARepeatAndNothingReachesThePool) {
  Feeder d;
  d.config->rngBytesIs(GetParam().rngBytes);
  d.build();
  d.advanceWhile([&] { return d.status->totalRngVerifyFails() < 6; }, 30, 0.0001);
  ASSERT_EQ(d.status->totalRngVerifyFails(), 6u);
  EXPECT_EQ(d.sm->agentState(), KelSm::reset_) << "the sixth resets the chip";
  EXPECT_EQ(d.status->totalChipResets(), 2u) << "the start-up pulse and the third number's";
  EXPECT_EQ(d.record()->entropy_count, 0);
  EXPECT_EQ(d.record()->buf_size, 0);
  EXPECT_EQ(d.writtenTo(writeThreshold), thresholdTexts(4096));
  EXPECT_EQ(d.numbers(), 0u);
  EXPECT_EQ(d.status->chipSmbusFails(), 0u);
  EXPECT_EQ(d.bus->counters().rejected, 0u);
  const auto wire = d.wire();
  EXPECT_EQ(std::count_if(wire.begin(), wire.end(), [](const std::string& w) { return w.rfind("r8", 0) == 0; }), 1)
      << "only the version's result is read";
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmFeederEmptyNumbers,
                         testing::Values(EmptyNumberCase{"Zero", 0}, EmptyNumberCase{"LowByteZero", 256}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundsCase {
  const char* name;
  Vex::U32 rngBytes;
  Vex::U32 maxResponseSize;
  std::optional<Vex::U32> rngBytesWhileRunning;
  int recordBytes;    // data bytes of the record
  int creditedBytes;  // bytes of each number handed over
};

class KelSmFeederBounds : public testing::TestWithParam<BoundsCase> {};

// The repeat check, the copy and the wipes stay within the record, the
// answer buffer and what the read delivered; only bytes that arrived are
// credited.
TEST_P(KelSmFeederBounds, ANumberIsBoundedByTheRecordTheBufferAndTheRead) {
  const BoundsCase& c = GetParam();
  Sim::ChipSettings chip = TestSupport::promptChip();
  chip.randomBytes = 255;
  Feeder d(true, chip);
  d.config->rngBytesIs(c.rngBytes);
  d.config->maxResponseSizeIs(c.maxResponseSize);
  d.poolFull();
  d.start();
  ASSERT_TRUE(d.running());
  EXPECT_EQ(d.record()->buf_size, c.recordBytes);
  EXPECT_EQ(d.record()->entropy_count, 8 * c.recordBytes);
  if (c.rngBytesWhileRunning) d.config->rngBytesIs(*c.rngBytesWhileRunning);
  d.kernel.drain(4 * static_cast<Vex::U32>(c.recordBytes) + 1);
  ASSERT_TRUE(d.refilled());
  ASSERT_GE(d.numbers(), 1u);
  for (const auto& call : d.kernel.addEntropyCalls()) {
    EXPECT_EQ(call.bufSize, c.creditedBytes);
    EXPECT_EQ(call.entropyCount, 8 * c.creditedBytes);
  }
  const auto& last = d.chip().lastRandom();
  EXPECT_EQ(d.kernel.addEntropyCalls().back().bytes,
            std::vector<Vex::U8>(last.begin(), last.begin() + c.creditedBytes));
  const Vex::U32 delivered = std::min(d.config->rngBytes() & 0xFF, d.sm->responseBufferSize());
  EXPECT_TRUE(d.allZero(d.answer(), delivered)) << "all the read delivered is wiped";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelSmFeederBounds,
    testing::Values(BoundsCase{"AsConfigured", 32, 64, std::nullopt, 32, 32},
                    BoundsCase{"LongerThanTheBuffer", 100, 64, std::nullopt, 64, 64},
                    BoundsCase{"Above255TheLowByteIsRead", 300, 400, std::nullopt, 44, 44},
                    BoundsCase{"TheLongestRead", 255, 400, std::nullopt, 255, 255},
                    BoundsCase{"GrownWhileRunning", 32, 64, 48, 32, 32},
                    BoundsCase{"ShrunkWhileRunning", 32, 64, 16, 32, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stopping while calls and numbers are on their way ----

class KelSmFeederBehindAClient : public testing::TestWithParam<bool> {};

// The pool asks while a client's command runs: the entropy call waits, and
// is served first at the next idle entry unless the switch goes off meanwhile.
TEST_P(KelSmFeederBehindAClient, TheWaitingEntropyCallIsServedNextOrDroppedWithTheSwitch) {
  const bool switchedOff = GetParam();
  Feeder d;
  d.start();
  d.chip().clearLog();
  const Vex::U64 before = d.numbers();
  const Vex::U32 reports = d.fd->writableCount();
  d.sm->currentRequestDirNameIs("dir");  // a client call always has its directory
  d.sm->doCall(Kel::authM_, 0, false, 0, KelSm::auth_);
  d.kernel.drain(256);
  Vex::activityManager()->runUntilIdle();
  ASSERT_EQ(d.sm->agentState(), KelSm::call_);
  ASSERT_TRUE(d.sm->pendingCallsDict("genRandomNumberReq"));
  ASSERT_EQ(d.sm->pendingCallsCount(), 1u);
  EXPECT_EQ(d.fd->writableCount(), reports + 1) << "the waiting call answers the report; none repeats it";
  EXPECT_FALSE(d.fd->notifyOnWritable());
  if (switchedOff) {
    d.securityConfig->entropySourceHardwareIs(false);
    EXPECT_EQ(d.sm->pendingCallsCount(), 0u);
    EXPECT_EQ(d.sm->pendingCallsDictCount(), 0u);
  }
  ASSERT_TRUE(d.settle());
  const std::vector<std::string> served =
      switchedOff ? std::vector<std::string>{"129"} : std::vector<std::string>{"129", "95"};
  EXPECT_EQ(d.commandCodes(), served);
  EXPECT_EQ(d.numbers(), before + (switchedOff ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmFeederBehindAClient, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "SwitchedOff" : "SwitchOn"); });

// Drivers share the management security status: another driver's stop
// clears the flag while this feeder's device is still open and asking. The
// device must stop asking, or the loop would hear it on every turn.
TEST(KelSmFeeder, AFlagClearedByAnotherDriverLeavesNoDeviceReportingForEver) {
  Feeder d;
  d.start();
  ASSERT_TRUE(d.running());
  d.securityStatus->entropySourceHardwareEnabledIs(false);
  d.kernel.drain(8 * d.config->rngBytes());
  EXPECT_LT(Vex::activityManager()->runUntilIdle(), 100u) << "the loop comes to rest";
  EXPECT_FALSE(d.fd->notifyOnWritable());
}

// The client service going away (standby, or the chip rejecting authM)
// drops every waiting call, the entropy call behind a client's command too:
// the feeder must still be fed again afterwards.
class KelSmFeederAfterTheServiceEnds : public testing::TestWithParam<bool> {};

TEST_P(KelSmFeederAfterTheServiceEnds, TheDroppedEntropyCallLeavesTheFeederArmed) {
  const bool rejected = GetParam();
  Feeder d;
  d.status->authMCapableIs(true);
  if (rejected) d.chip().invalidCommandIs(Sim::ChipCmd::authM, true);
  d.start();
  TestSupport::ClientDirs client("dirA");
  client.placeIn(*d.requests, *d.responses);
  client.post("r", {1, 2, 3}, 7);
  Vex::activityManager()->runUntilIdle();
  ASSERT_EQ(d.sm->agentState(), KelSm::call_) << "the client's command runs";
  d.kernel.drain(8 * d.config->rngBytes());
  Vex::activityManager()->runUntilIdle();
  ASSERT_TRUE(d.sm->pendingCallsDict("genRandomNumberReq")) << "the entropy call waits behind it";
  if (!rejected) d.sm->doAuthMCleanup();  // what standby does
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.sm->pendingCallsCount(), 0u);
  EXPECT_TRUE(d.fd->notifyOnWritable());
  const Vex::U64 before = d.numbers();
  d.want();
  EXPECT_GT(d.numbers(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmFeederAfterTheServiceEnds, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "AuthMRejected" : "Standby"); });

TEST(KelSmFeeder, SwitchedOffWhileANumberIsOnItsWayTheNumberIsDroppedAndNothingReArmed) {
  Feeder d;
  d.start();
  const Vex::U64 before = d.numbers();
  d.kernel.drain(256);
  Vex::activityManager()->runUntilIdle();
  ASSERT_EQ(d.sm->agentState(), KelSm::call_);
  ASSERT_EQ(d.sm->requestCmd(), Kel::genRandomNumber_);
  d.securityConfig->entropySourceHardwareIs(false);
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.sm->responseState(), Kel::success_);
  EXPECT_EQ(d.numbers(), before);
  EXPECT_EQ(d.status->totalRngVerifyFails(), 0u);
  EXPECT_EQ(d.fd->descriptor(), -1);
  EXPECT_FALSE(d.fd->notifyOnWritable());
  EXPECT_FALSE(d.sm->kernelEntropyDeviceEnableNotify());
}

// The chips of one supervisor share the management security status: a
// feeder that stops (its chip removed, or refusing random numbers) clears
// entropySourceHardwareEnabled under the others. A report then fetches
// nothing; it must not come back at every turn of the loop, and the next
// command's end asks for the next one.
TEST(KelSmFeeder, AReportWhileTheSharedStatusSaysStoppedIsNotRepeatedUntilTheNextCommandEnds) {
  Feeder d;
  d.start();
  const Vex::U64 numbers = d.numbers();
  const Vex::U32 reports = d.fd->writableCount();
  d.securityStatus->entropySourceHardwareEnabledIs(false);
  d.kernel.drain(256);
  EXPECT_LT(Vex::activityManager()->runUntilIdle(100), 100) << "the loop comes to rest";
  EXPECT_EQ(d.fd->writableCount(), reports + 1);
  EXPECT_FALSE(d.fd->notifyOnWritable());
  EXPECT_TRUE(d.sm->kernelEntropyDeviceEnableNotify());
  EXPECT_EQ(d.numbers(), numbers);
  d.securityStatus->entropySourceHardwareEnabledIs(true);
  d.sm->doEnqCall(Kel::genRandomNumber_, "genRandomNumberReq", "");
  ASSERT_TRUE(d.refilled());
  EXPECT_TRUE(d.fd->notifyOnWritable());
  EXPECT_EQ(d.numbers(), numbers + 1);
  EXPECT_FALSE(d.kernel.poolWantsEntropy());
}

TEST(KelSmFeeder, AChipThatRejectsTheNumberStopsTheFeederEachTimeItIsSwitchedOn) {
  Feeder d;
  d.start();
  d.logs.records.clear();
  d.chip().invalidCommandIs(Sim::ChipCmd::genRandomNumber, true);
  d.want(1);
  EXPECT_THAT(d.logs.lines(), ElementsAre(unsupported, stopped));
  EXPECT_FALSE(d.status->rngCapable());
  EXPECT_TRUE(d.status->checksComplete());
  EXPECT_FALSE(d.running());
  EXPECT_EQ(d.status->totalChipResets(), 1u) << "idle without a reset";
  EXPECT_EQ(d.fd->descriptor(), -1);
  EXPECT_FALSE(d.fd->notifyOnWritable());
  d.logs.records.clear();
  d.securityConfig->entropySourceHardwareIs(false);
  d.securityConfig->entropySourceHardwareIs(true);
  ASSERT_TRUE(d.refilled());
  EXPECT_THAT(d.logs.lines(), ElementsAre(started, unsupported, stopped));
  EXPECT_EQ(d.status->cmdInvalid(), 2u);
}

TEST(KelSmFeeder, AClientsRandomNumberCallFeedsThePool) {
  Feeder d;
  d.start();
  const Vex::U64 before = d.numbers();
  d.sm->doEnqCall(Kel::genRandomNumber_, "clientRequest", "dirC");
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.numbers(), before + 1);
}

// ---- A machine without real chip hardware ----

class KelSmFeederSimulatedMachine : public testing::TestWithParam<const char*> {};

TEST_P(KelSmFeederSimulatedMachine, NumbersAreDroppedAndTheCleanUpLeavesEverythingAsItIs) {
  Feeder d;
  d.vmid.set(GetParam());
  d.build();
  d.advance(2.0);
  ASSERT_TRUE(d.running());
  EXPECT_EQ(d.kernel.entropyLinkTarget(), "/dev/random");
  EXPECT_GT(d.status->cmdSuccess(), 10u) << "numbers are fetched";
  EXPECT_EQ(d.numbers(), 0u) << "and dropped";
  EXPECT_EQ(d.status->totalRngVerifyFails(), 0u);
  const int device = d.fd->descriptor();
  d.kernel.clearRecords();
  d.securityConfig->entropySourceHardwareIs(false);
  EXPECT_THAT(d.kernelCalls(), IsEmpty());
  EXPECT_TRUE(d.running());
  EXPECT_EQ(d.fd->descriptor(), device);
  EXPECT_NE(d.sm->poolInfo(), nullptr);
  EXPECT_THAT(d.logs.lines(), ElementsAre(started));
  d.sm = nullptr;
  EXPECT_THAT(d.kernelCalls(), IsEmpty());
  d.fd->notifyOnWritableIs(false);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSmFeederSimulatedMachine, testing::Values("", "vm1"),
                         [](const auto& info) { return std::string(*info.param ? "Set" : "Empty"); });

// ---- Stops that end the process ----

struct FatalCase {
  const char* name;
  std::function<void(Feeder&)> inject;
  const char* message;
};

class KelSmFeederDeathTest : public testing::TestWithParam<FatalCase> {};

// Forked where they stand, the children die with the parent's driver and
// simulated kernel, which the parent then removes: nothing is left in TMPDIR.
TEST_P(KelSmFeederDeathTest, TheFatalErrorIsLoggedAndTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const FatalCase& c = GetParam();
  TestSupport::RecordedBytes bytes;
  Feeder d;
  EXPECT_DEATH(
      {
        Vex::logSinkIs(nullptr);  // the message on standard error
        c.inject(d);
        d.build();
        d.settle();
      },
      std::string("SECURITY_HW_ENTROPY_FATAL_ERROR .*Hardware entropy generation failed: ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, KelSmFeederDeathTest,
    testing::Values(
        FatalCase{"NoMemoryForTheRecord", [](Feeder&) { TestSupport::RecordedBytes::refusedSize = 40; },
                  "Memory allocation failed: poolInfo"},
        FatalCase{"WriteThresholdWriteFails", [](Feeder& d) { d.kernel.failNext(Op::write, writeThreshold, EIO); },
                  "/proc/sys/kernel/random/write_wakeup_threshold: Input/output error"},
        FatalCase{"DeviceDoesNotOpen", [](Feeder& d) { d.kernel.failNext(Op::open, "/dev/random", EACCES); },
                  "/dev/random: Permission denied"},
        FatalCase{"TemporaryLinkNotMade", [](Feeder& d) { d.kernel.failNext(Op::symlink, "/dev/entropy.lnk", EPERM); },
                  "/dev/entropy.lnk: Operation not permitted"},
        FatalCase{"LinkNotRenamed", [](Feeder& d) { d.kernel.failNext(Op::rename, "/dev/entropy", EBUSY); },
                  "/dev/entropy: Device or resource busy"},
        FatalCase{"PoolRefusesTheNumber", [](Feeder& d) { d.kernel.failNext(Op::addEntropy, "", EINVAL); },
                  "Writing entropy: Invalid argument"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelSmFeederInvariantDeathTest, BrokenInvariantsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Feeder d;
  d.poolFull();
  d.start();
  EXPECT_DEATH(
      {
        d.sm->poolInfoIs(nullptr);
        d.sm->processRandomNumber();
      },
      "Assertion `poolInfo\\(\\)' failed");
  EXPECT_DEATH(
      {
        d.sm->doCleanup();
        d.sm->handleNeedEntropy();
      },
      "Assertion `initialized\\(\\)' failed");
}

}  // namespace
