// The kernel entropy feeder: while the hardware entropy switch is on, the
// chip's random numbers go to the kernel's pool whenever the pool takes
// writers, one number per report of the kernel entropy descriptor. The
// feeder also owns the answer to the start-up probe of the chip's random
// number generator and the reaction to a chip that has none.
#include <fcntl.h>
#include <linux/random.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kel/kel_log.h"
#include "kel/kel_sm.h"
#include "kel_sm_unit.h"
#include "kernel/kernel.h"
#include "simulation_vmid.h"
#include "vex/assert.h"

namespace Kel {

namespace {

// The pool record's header: entropy_count, then buf_size; the data bytes follow.
constexpr std::size_t poolInfoHeaderBytes = offsetof(struct rand_pool_info, buf);
static_assert(poolInfoHeaderBytes == 8);

// The command engine takes the low byte of rngBytes as the result length.
constexpr Vex::U32 longestNumber = 0xFF;

constexpr Vex::U32 defaultPoolSizeBits = 4096;
// At most this much of the pool-size file is read.
constexpr std::size_t poolSizeReadBytes = 16;
constexpr Vex::U32 runningReadWakeupThreshold = 384;
constexpr Vex::U32 stoppedReadWakeupThreshold = 64;
constexpr Vex::U32 stoppedWriteWakeupThreshold = 128;
constexpr Vex::U32 bitsPerByte = 8;
// "%d\n" and "%10d\n" of any 32-bit number fit, with the terminating zero.
constexpr std::size_t valueTextBytes = 16;
// The temporary link's name, made by "%s.lnk" from the link's own name.
constexpr std::size_t linkNameBytes = 32;

Kernel::Interface& kernel() { return Kernel::interface(); }

// The error text of the call that just failed; taken before anything else
// can change errno.
Vex::String8 errorText() { return Vex::String8(std::strerror(errno)); }

// Hardware entropy generation cannot go on: the agent process ends, and its
// host restarts it. The abort follows whether or not the rate limit let the
// message through.
[[noreturn]] void fatalStop(const Vex::String8& what, const Vex::String8& detail) {
  logMessage(logSecurityHwEntropyFatalError(), what, detail);
  Vex::assertionFailed("0", __FILE__, __LINE__, __func__);
}

// The pool size in bits as the kernel gives it: the decimal number at the
// start of the bytes read, parsed as strtol does (blanks and a sign before
// it, no digits give 0); a read of two bytes or fewer says nothing.
Vex::U32 poolSizeBits() {
  Vex::U32 bits = defaultPoolSizeBits;
  const int fd = kernel().open(Kernel::poolSizePath, O_RDONLY);
  if (fd < 0) return bits;
  char text[poolSizeReadBytes + 1];
  const ssize_t n = kernel().read(fd, text, poolSizeReadBytes);
  if (n > 2) {
    text[n] = '\0';  // a text of exactly the bytes read
    // Taken in 32-bit two's complement, as the kernel's int would be.
    bits = static_cast<Vex::U32>(std::strtol(text, nullptr, 10));
  }
  kernel().close(fd);
  return bits;
}

// The text of a tunable's value; its length without the terminating zero.
std::size_t valueText(char (&text)[valueTextBytes], const char* format, std::int32_t value) {
  const int n = std::snprintf(text, sizeof text, format, static_cast<int>(value));
  return n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1);
}

// Writes a tunable's value as text; a failed write runs onFailure (with
// errno as the write left it) before the file is closed. A file that does
// not open is left alone.
template <class OnFailure>
void writeValue(const char* path, const char* format, std::int32_t value, OnFailure onFailure) {
  const int fd = kernel().open(path, O_WRONLY);
  if (fd < 0) return;
  char text[valueTextBytes];
  const std::size_t len = valueText(text, format, value);
  if (kernel().write(fd, text, len) < 0) onFailure();
  kernel().close(fd);
}

struct rand_pool_info* poolRecord(void* block) { return static_cast<struct rand_pool_info*>(block); }
Vex::U8* poolData(void* block) { return static_cast<Vex::U8*>(block) + poolInfoHeaderBytes; }

}  // namespace

// ---- Switching ----

void KelSm::handleHardwareEntropyEnabled() {
  KEL_TRACE(5, "void Kel::KelSm::handleHardwareEntropyEnabled()");
  const Mgmt::Security::Config* security = mgmtSecurityConfig();
  if (security && security->entropySourceHardware()) {
    doGenEntropyInit();
  } else {
    doGenEntropyCleanup();
  }
}

Vex::U32 KelSm::poolInfoDataBytes() const {
  return poolBlock_ ? static_cast<Vex::U32>(poolBlock_.size() - poolInfoHeaderBytes) : 0;
}

void KelSm::doGenEntropyInit() {
  KEL_TRACE(5, "void Kel::KelSm::doGenEntropyInit()");
  Vex::FileDescriptor* device = kernelEntropyFd();
  // A start while running (the switch turned on before the probe answered,
  // or a whole-object notification repeating it) starts afresh: the earlier
  // record and descriptor go first, so that nothing of them is left behind.
  releasePoolInfo();
  closeEntropyDevice();

  // The record holds what one result read delivers (the low byte of
  // rngBytes, within the response buffer): a longer one would credit bytes
  // that never arrive.
  const Vex::U32 n = std::min(config()->rngBytes() & longestNumber, responseBufferSize());
  const bool taken = poolBlock_.allocate(poolInfoHeaderBytes + n);
  KEL_TRACE(9, "doGenEntropyInit: poolInfo alloc: addr: " << poolBlock_.data());
  if (!taken) fatalStop("Memory allocation failed", "poolInfo");
  struct rand_pool_info* record = poolRecord(poolBlock_.data());
  record->entropy_count = static_cast<int>(bitsPerByte * n);
  record->buf_size = static_cast<int>(n);
  poolInfoIs(poolBlock_.data());

  const Vex::U32 poolSize = poolSizeBits();
  KEL_TRACE(9, "doGenEntropyInit: poolSizeBits: " << static_cast<std::int32_t>(poolSize));
  writeEntropyProcFile(Kernel::readWakeupThresholdPath, runningReadWakeupThreshold);

  // The kernel lets writers through while the pool holds fewer bits than
  // this, that is while it has room for more than half a number's credit.
  const auto threshold =
      static_cast<std::int32_t>(poolSize - (static_cast<Vex::U32>(record->entropy_count) >> 1));
  writeValue(Kernel::writeWakeupThresholdPath, "%10d\n", threshold,
             [] { fatalStop(Kernel::writeWakeupThresholdPath, errorText()); });
  writeEntropyProcFile(Kernel::writeWakeupThresholdPath, static_cast<Vex::U32>(threshold));
  KEL_TRACE(9, "doGenEntropyInit: writeThresholdBits: " << threshold);

  const int fd = kernel().open(hwEntropyDevice().c_str(), O_WRONLY);
  if (fd < 0) fatalStop(hwEntropyDevice(), errorText());
  KEL_TRACE(9, "doGenEntropyInit: notifyOnWritable true");
  if (device) {
    device->descriptorIs(fd);
    device->notifyOnReadableIs(false);
    device->notifyOnWritableIs(true);
  } else {
    kernel().close(fd);  // nowhere to hold it, and nothing to report its writability
  }
  linkEntropyDevice(hwEntropyDevice());
  mgmtSecurityStatus()->entropySourceHardwareEnabledIs(true);
  logMessage(logSecurityHwEntropyStart());
}

void KelSm::writeEntropyProcFile(Vex::String8 procFileName, Vex::U32 value) const {
  writeValue(procFileName.c_str(), "%d\n", static_cast<std::int32_t>(value),
             [&] { logMessage(logSecurityHwEntropyFatalError(), procFileName, errorText()); });
}

void KelSm::linkEntropyDevice(Vex::String8 deviceName) const {
  KEL_TRACE(5, "void Kel::KelSm::linkEntropyDevice(Vex::String) const" << " deviceName: " << deviceName);
  char temporary[linkNameBytes];
  std::snprintf(temporary, sizeof temporary, "%s.lnk", entropyDevice().c_str());
  kernel().unlink(temporary);  // a leftover of an earlier try, if any
  if (kernel().symlink(deviceName.c_str(), temporary) != 0) fatalStop(temporary, errorText());
  if (kernel().rename(temporary, entropyDevice().c_str()) != 0) fatalStop(entropyDevice(), errorText());
}

void KelSm::doGenEntropyCleanup() {
  KEL_TRACE(5, "void Kel::KelSm::doGenEntropyCleanup()");
  // A machine without real chip hardware keeps the kernel's set-up as it is.
  if (simulatedMachine()) return;
  linkEntropyDevice(defaultEntropyDevice());
  KEL_TRACE(9, "doGenEntropyCleanup: notifyOnWritable false");
  if (Vex::FileDescriptor* device = kernelEntropyFd()) device->notifyOnWritableIs(false);
  closeEntropyDevice();
  writeEntropyProcFile(Kernel::readWakeupThresholdPath, stoppedReadWakeupThreshold);
  writeEntropyProcFile(Kernel::writeWakeupThresholdPath, stoppedWriteWakeupThreshold);
  releasePoolInfo();
  // The waiting entropy call, if any, is never served.
  if (Vex::Ptr<DefferedCall> call = pendingCallsDictDel(entropyCallKey)) {
    for (PendingCallsIterator it = pendingCallsIterator(); it.valid(); ++it) {
      if (it.element().ptr() != call.ptr()) continue;
      pendingCallsDel(it);
      break;
    }
  }
  Mgmt::Security::Status* security = mgmtSecurityStatus();
  if (security && security->entropySourceHardwareEnabled()) {
    security->entropySourceHardwareEnabledIs(false);
    logMessage(logSecurityHwEntropyStop());
  }
}

void KelSm::releasePoolInfo() {
  if (!poolBlock_) return;
  // Nobody may reach the record once it is being wiped; the wipe takes the
  // size the record was made with.
  poolInfoIs(nullptr);
  poolBlock_.release();
}

void KelSm::closeEntropyDevice() {
  if (!entropyDeviceOpen()) return;
  Vex::FileDescriptor* device = kernelEntropyFd();
  const int fd = device->descriptor();
  // The loop stops watching the number before it is closed and reused.
  device->descriptorIs(-1);
  kernel().close(fd);
}

// ---- The chip's generator ----

void KelSm::doGenEntropyNotSupported() {
  KEL_TRACE(5, "void Kel::KelSm::doGenEntropyNotSupported()");
  if (mgmtSecurityConfig() && mgmtSecurityConfig()->entropySourceHardware()) {
    logMessage(logSecurityHwEntropyUnsupported(), "Security chip firmware");
  }
  status()->rngCapableIs(false);
  status()->checksCompleteIs(true);
  doGenEntropyCleanup();
}

int KelSm::processEntropySetup() {
  KEL_TRACE(5, "int Kel::KelSm::processEntropySetup()");
  status()->rngCapableIs(true);
  mgmtSecurityStatus()->entropySourceHardwareSupportedIs(true);
  handleHardwareEntropyEnabled();
  status()->checksCompleteIs(true);
  return 0;
}

// ---- Feeding the pool ----

void KelSm::handleNeedEntropy() {
  Vex::FileDescriptor* device = kernelEntropyFd();
  KEL_TRACE(5, "void Kel::KelSm::handleNeedEntropy()" << " state: " << agentState()
                   << " writableCount: " << (device ? device->writableCount() : 0U));
  VEX_ASSERT(initialized(), "initialized()");
  if (!mgmtSecurityStatus()->entropySourceHardwareEnabled()) {
    // The chips of one supervisor share this status, so another chip's
    // driver may have stopped its feeder under this one's open descriptor.
    // Nothing is fetched for this report, and left armed the descriptor
    // would report again at every turn of the loop: the next idle entry
    // asks again.
    if (entropyDeviceOpen()) {
      device->notifyOnWritableIs(false);
      kernelEntropyDeviceEnableNotifyIs(true);
    }
    return;
  }
  doEnqCall(genRandomNumber_, entropyCallKey, "");
  // A call that has to wait behind another command answers this report and
  // every one that would follow it: until the number is fetched, the pool
  // would only report again and again. The idle entry after the number asks
  // for the next report.
  Vex::Ptr<DefferedCall> waiting = pendingCallsDict(entropyCallKey);
  if (waiting && waiting->cmd() == genRandomNumber_ && device) device->notifyOnWritableIs(false);
}

void KelSm::doNeedEntropy() {
  if (!mgmtSecurityStatus()->entropySourceHardwareEnabled()) {
    doDefferedCall();  // nothing to fetch for: the queue goes on
    return;
  }
  KEL_TRACE(9, "handleNeedEntropy: idle: notifyOnWritable false");
  // No further report while this number is on its way; the idle entry after
  // the command asks for the next one.
  if (Vex::FileDescriptor* device = kernelEntropyFd()) device->notifyOnWritableIs(false);
  doCall(genRandomNumber_, 0, false, 0, rng_);
}

int KelSm::processRandomNumber() {
  Mgmt::Security::Status* security = mgmtSecurityStatus();
  if (!security->entropySourceHardwareEnabled() || simulatedMachine()) return 0;
  KEL_TRACE(5, "int Kel::KelSm::processRandomNumber()");
  VEX_ASSERT(poolInfo(), "poolInfo()");
  // The bytes compared, kept and credited: no more than the record holds and
  // than the result read delivered, whatever rngBytes says now.
  const Vex::U32 delivered = std::min<Vex::U32>(responseByteCnt(), responseBufferSize());
  const Vex::U32 n = std::min({config()->rngBytes(), poolInfoDataBytes(), delivered});
  auto* number = static_cast<Vex::U8*>(responseBuffer());
  Vex::U8* previous = poolData(poolBlock_.data());
  if (n == 0 || std::memcmp(number, previous, n) == 0) {
    status()->totalRngVerifyFailsInc(1);
    status()->currentRngVerifyFailsInc(1);
    if (status()->currentRngVerifyFails() >= config()->maxRngVerifyFail()) {
      status()->currentRngVerifyFailsIs(0);
      doLogHardwareError("Same random number generated consecutively.");
      return 1;
    }
    return 0;
  }
  std::memcpy(previous, number, n);
  // Only the bytes that arrived are handed over and credited.
  struct rand_pool_info* record = poolRecord(poolBlock_.data());
  record->buf_size = static_cast<int>(n);
  record->entropy_count = static_cast<int>(bitsPerByte * n);
  const int fd = kernelEntropyFd() ? kernelEntropyFd()->descriptor() : -1;
  if (kernel().addEntropy(fd, record) < 0) fatalStop("Writing entropy", errorText());
  // The number is the kernel's now; no copy of it stays in the answer.
  explicit_bzero(number, delivered);
  status()->currentRngVerifyFailsIs(0);
  return 0;
}

}  // namespace Kel
