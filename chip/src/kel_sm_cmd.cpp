// The chip command engine: one command at a time, as a fixed sequence of
// single-register SMBus transactions, each started from the completion of
// the one before.
#include <cstdint>
#include "vex/assert.h"

#include "kel/kel_log.h"
#include "kel/kel_sm.h"
#include "kel_sm_unit.h"
#include "kernel/kernel.h"

namespace Kel {

namespace {

namespace Reg {
constexpr Vex::U8 command = 0;
constexpr Vex::U8 xid = 1;
constexpr Vex::U8 status = 2;
constexpr Vex::U8 echoedXid = 3;
constexpr Vex::U8 argument = 4;
constexpr Vex::U8 requestLen = 7;
constexpr Vex::U8 data = 8;  // request bytes are written from here; the result is read from here
}  // namespace Reg

// The chip needs this long between taking the id and taking the command.
constexpr useconds_t xidSettleMicroseconds = 1000;
constexpr Vex::U32 smbusWriteDelay = 50;
constexpr Vex::U32 smbusBusTimeout = 100;

void pause(Vex::U32 microseconds) { Kernel::interface().usleep(static_cast<useconds_t>(microseconds)); }

// A configured length that does not fit the response buffer is a lasting
// configuration problem: each kind is traced once per driver, not at every
// command. One bit per command whose result is shortened, one for a version
// length that leaves no room for a text.
constexpr Vex::U8 noRoomForVersionBit = 1;
Vex::U8 shortenedBit(KelCmd cmd) {
  switch (static_cast<Vex::U32>(cmd)) {
    case Kel::m2Information_: return 2;
    case Kel::genRandomNumber_: return 4;
    case Kel::authM_: return 8;
    default: return 16;
  }
}

// True the first time `bit` is marked in `traced`.
bool firstTime(Vex::U8& traced, Vex::U8 bit) {
  const bool first = (traced & bit) == 0;
  traced = static_cast<Vex::U8>(traced | bit);
  return first;
}
}  // namespace

void KelSm::doCall(KelCmd cmd, Vex::U8 arg, bool sendArg, Vex::U8 bufferLen, ResponseCallback callback) {
  KEL_TRACE(5, "void Kel::KelSm::doCall(Kel::KelCmd, U8, bool, U8, Kel::KelSm::ResponseCallback)" << " " << cmd);
  if (agentState() != idle_) return;
  VEX_ASSERT(cmdState() == inactive_, "cmdState() == inactive_");
  doStateChange(call_);
  if (clockWatcher()) clockWatcher()->timeMinIs(Vex::now() + configuredDelay(config()->cmdTimeout()));
  const Vex::U8 id = xid();
  // Zero marks a driver that has sent nothing yet; the sequence wraps to 1.
  if (id == 255) {
    xidIs(1);
  } else {
    xidInc(1);
  }
  KEL_TRACE(9, "doCall: cmd: " << cmd << " xid: " << unsigned(id));
  requestCmdIs(cmd);
  requestCmdXidIs(id);
  requestArgIs(arg);
  sendRequestArgIs(sendArg);
  VEX_ASSERT(bufferLen <= maxRequestBufferLen(), "bufferLen <= maxRequestBufferLen()");
  requestBufferLenIs(bufferLen);
  responseStateIs(busy_);
  responseCallbackIs(callback);
  switch (static_cast<Vex::U32>(cmd)) {
    case Kel::genRandomNumber_: responseByteCntIs(static_cast<Vex::U8>(config()->rngBytes())); break;
    case Kel::authM_: responseByteCntIs(static_cast<Vex::U8>(config()->authMBytes())); break;
    case Kel::m2Information_: responseByteCntIs(static_cast<Vex::U8>(config()->m2InfoBytes())); break;
    default: break;
  }
  doCmdStateChange(setBufferLen_);
}

void KelSm::doCmdStateChange(KelCmdState next) {
  KEL_TRACE(2, "Cmd State Change:" << name() << " " << cmdState() << "==>" << next);
  RINGLOG(("Cmd State Change:", " ", "==>"), "ppp", name(), enumText(cmdState()), enumText(next));
  cmdStateIs(next);
}

void KelSm::handleCmdStateChange() {
  KEL_TRACE(5, "void Kel::KelSm::handleCmdStateChange()" << " " << cmdState());
  processCallState();
}

void KelSm::processCallState() {
  KEL_TRACE(5, "void Kel::KelSm::processCallState()" << " call state: " << cmdState());
  switch (cmdState()) {
    case setBufferLen_:
      if (requestBufferLen() == 0) {
        doCmdStateChange(setBuffer_);
      } else {
        doSmbusWrite8(Reg::requestLen, requestBufferLen());
      }
      return;
    case setBuffer_:
      if (requestBufferLen() == 0) {
        doCmdStateChange(sendArgs_);
      } else {
        curBufferIndexIs(0);
        doSmbusWrite8(Reg::data, requestBuffer(RequestIndex(0)));
      }
      return;
    case sendArgs_:
      if (!sendRequestArg()) {
        doCmdStateChange(sendXid_);
      } else {
        doSmbusWrite8(Reg::argument, requestArg());
      }
      return;
    case sendXid_:
      doSmbusWrite8(Reg::xid, requestCmdXid());
      return;
    case sendCmd_:
      doSmbusWrite8(Reg::command, static_cast<Vex::U8>(requestCmd()));
      return;
    case recvStatus_:
      responseCmdStatusIs(Hardware::Kel::kelCmdBusy_);
      pause(config()->cmdCompletionPoll());
      readCmdStatus();
      return;
    case recvXid_:
      responseStatusXidIs(0);
      doSmbusRead(Reg::echoedXid, &responseStatusXid_, 1);
      return;
    case recvResults_: {
      if (responseCallback() == m2Information_ && versionTextEnd() == 0) {
        // This length leaves no room for a version text behind the answer's
        // two-byte header, now or at any later try.
        if (firstTime(lengthsTraced_, noRoomForVersionBit)) {
          KEL_TRACE(2, "processCallState: m2InfoBytes " << config()->m2InfoBytes() << " with a response buffer of "
                           << responseBufferSize() << " bytes leaves no room for a version");
        }
        versionUnobtainable_ = true;
        responseStateIs(fail_);
        return;
      }
      // The result never goes past the buffer, whatever the configuration
      // says its length is; what is read is what the result handlers see.
      if (responseByteCnt() > responseBufferSize()) {
        if (firstTime(lengthsTraced_, shortenedBit(requestCmd()))) {
          KEL_TRACE(2, "processCallState: " << requestCmd() << " result of " << unsigned(responseByteCnt())
                                            << " bytes shortened to the response buffer of " << responseBufferSize()
                                            << " bytes");
        }
        responseByteCntIs(static_cast<Vex::U8>(responseBufferSize()));
      }
      if (responseByteCnt() == 0) {
        // A result of no bytes is complete without a transaction: the bus
        // has no read of nothing.
        doCmdStateChange(inactive_);
        responseStateIs(success_);
        return;
      }
      doSmbusRead(Reg::data, responseBuffer(), responseByteCnt());
      return;
    }
    case inactive_:
    default:
      return;
  }
}

void KelSm::readCmdStatus() {
  // A read that delivers nothing leaves busy behind, not an older answer.
  cmdStatusByte_ = Hardware::Kel::kelCmdBusy_;
  doSmbusRead(Reg::status, &cmdStatusByte_, 1);
}

void KelSm::doSmbusIo(Vex::U8 addr, void* data, Vex::U8 count, Hardware::IlexOp::Opcode op) {
  Hardware::IlexRequest* request = smbusRequest();
  KEL_TRACE(5, "void Kel::KelSm::doSmbusIo(U8, void*, U8, Hardware::IlexOp::Opcode)"
                   << " addr: " << unsigned(addr) << " dataAddr: " << data << " count: " << unsigned(count)
                   << " op: " << Hardware::IlexOp::text(op) << " smbusState: " << (request ? Vex::U32(request->state()) : 0U));
  VEX_ASSERT(op != Hardware::IlexOp::write_ || count == 1, "count == 1");
  if (!request) return;
  Smbus::IlexAddress address{Vex::U64{addr}};
  address.writeDelayIs(Hardware::SmbusDelay{smbusWriteDelay});
  address.busTimeoutIs(Hardware::SmbusTimeout{smbusBusTimeout});
  request->stateIs(Vex::Request::idle_);
  request->doMakeOp(op, address, data, count, 1, 1, 0);
  request->stateIs(Vex::Request::start_);
}

void KelSm::doSmbusRead(Vex::U8 addr, void* data, Vex::U8 count) {
  KEL_TRACE(5, "void Kel::KelSm::doSmbusRead(U8, void*, U8)");
  doSmbusIo(addr, data, count, Hardware::IlexOp::read_);
}

void KelSm::doSmbusWrite8(Vex::U8 addr, Vex::U8 value) {
  // A client's request bytes are authentication material: their trace names
  // the register only.
  if (responseCallback() == auth_ && addr >= Reg::data) {
    KEL_TRACE(5, "void Kel::KelSm::doSmbusWrite8(U8, U8)" << Vex::format(" addr: %p data: ", reinterpret_cast<void*>(std::uintptr_t{addr})) << "(withheld)");
  } else {
    KEL_TRACE(5, "void Kel::KelSm::doSmbusWrite8(U8, U8)" << Vex::format(" addr: %p data: %u", reinterpret_cast<void*>(std::uintptr_t{addr}), unsigned{value}));
  }
  Vex::U8 byte = value;  // taken by the bus before the call returns
  doSmbusIo(addr, &byte, 1, Hardware::IlexOp::write_);
}

void KelSm::handleSmbusStatusChange() {
  Hardware::IlexRequest* request = smbusRequest();
  if (!request) return;
  KEL_TRACE(5, "void Kel::KelSm::handleSmbusStatusChange()" << " smbusStatus: " << request->status()
                   << " agentState: " << agentState() << " cmdState: " << cmdState());
  RINGLOG(("handleSmbusStatusChange: smbusStatus: ", " agentState: ", " cmdState: "), "ipp", request->status(),
          enumText(agentState()), enumText(cmdState()));
  if (agentState() == call_) {
    processSmbusStatus();
  } else {
    // The command this answers was abandoned.
    request->stateIs(Vex::Request::idle_);
  }
}

void KelSm::processSmbusStatus() {
  Hardware::IlexRequest* request = smbusRequest();
  KEL_TRACE(5, "void Kel::KelSm::processSmbusStatus()");
  RINGLOG(("processSmbusStatus: "), "i", request->status());
  switch (request->status()) {
    case Vex::Request::statusAborted_:
      status()->chipSmbusAbortedInc(1);
      doLogHardwareError("smbus transaction aborted");
      responseStateIs(fail_);
      return;
    case Vex::Request::statusFailed_:
      status()->chipSmbusFailsInc(1);
      doLogHardwareError("smbus transaction failed");
      responseStateIs(fail_);
      return;
    case Vex::Request::statusCompleted_:
      break;
    default:
      return;  // still running
  }
  switch (cmdState()) {
    case setBufferLen_:
      doCmdStateChange(setBuffer_);
      return;
    case setBuffer_: {
      const auto next = static_cast<Vex::U8>(curBufferIndex() + 1);
      curBufferIndexIs(next);
      if (next >= requestBufferLen()) {
        doCmdStateChange(sendArgs_);
      } else {
        doSmbusWrite8(static_cast<Vex::U8>(Reg::data + next), requestBuffer(RequestIndex(next)));
      }
      return;
    }
    case sendArgs_:
      doCmdStateChange(sendXid_);
      return;
    case sendXid_:
      pause(xidSettleMicroseconds);
      doCmdStateChange(sendCmd_);
      return;
    case sendCmd_:
      doCmdStateChange(recvStatus_);
      return;
    case recvStatus_:
      responseCmdStatus_ = static_cast<Hardware::Kel::KelCmdStatus>(cmdStatusByte_);
      KEL_TRACE(9, "processSmbusStatus: cmdStatus: " << Hardware::Kel::text(responseCmdStatus()));
      switch (static_cast<Vex::U32>(responseCmdStatus())) {
        case Hardware::Kel::kelCmdBusy_:
          // No limit of its own: the command time-out ends a chip that stays busy.
          pause(config()->cmdCompletionPoll());
          readCmdStatus();
          return;
        case Hardware::Kel::kelCmdInvalid_:
          doCmdStateChange(inactive_);
          status()->cmdInvalidInc(1);
          responseStateIs(invalidCmd_);
          return;
        case Hardware::Kel::kelCmdOk_:
          status()->cmdSuccessInc(1);
          doCmdStateChange(recvXid_);
          return;
        default:
          status()->cmdFailsInc(1);
          doLogHardwareError("command failed");
          responseStateIs(fail_);
          return;
      }
    case recvXid_:
      KEL_TRACE(9, "processSmbusStatus: statusXid: " << unsigned(responseStatusXid()));
      if (responseStatusXid() == requestCmdXid()) {
        doCmdStateChange(recvResults_);
      } else {
        status()->xidMismatchErrorsInc(1);
        doLogHardwareError("response not associated with request");
        responseStateIs(fail_);
      }
      return;
    case recvResults_:
      doCmdStateChange(inactive_);
      responseStateIs(success_);
      return;
    case inactive_:
    default:
      RINGLOG(("processSmbusStatus: unexpected state cmdState: "), "p", enumText(cmdState()));
      VEX_ASSERT(0, "0");
      return;
  }
}

void KelSm::handleCmdCompletion() {
  KEL_TRACE(5, "void Kel::KelSm::handleCmdCompletion()" << " responseState: " << responseState());
  RINGLOG(("handleCmdCompletion: "), "i", responseState());
  if (responseState() == busy_) return;
  if (clockWatcher()) clockWatcher()->timeMinIs(Vex::infinity);
  KelState next = reset_;
  switch (responseState()) {
    case invalidCmd_:
      switch (static_cast<Vex::U32>(requestCmd())) {
        case Kel::genRandomNumber_:
          doGenEntropyNotSupported();
          next = idle_;
          break;
        case Kel::authM_:
          doAuthMNotSupported();
          next = idle_;
          break;
        case Kel::m2Information_:
          // Without a version the checks cannot finish, and going idle would
          // only ask again at once, for ever: the chip is reset instead, as
          // often as the start-up reset budget allows.
          KEL_TRACE(2, "handleCmdCompletion: " << name() << " rejects the version command");
          versionUnobtainable_ = true;
          next = reset_;
          break;
        default:
          next = idle_;  // a client's command the chip does not know; the chip is fine
          break;
      }
      break;
    case success_: {
      status()->currentChipResetsIs(0);
      if (status()->chipIssueLogged()) {
        logMessage(logSecurityHwEntropyRecover());
        status()->chipIssueLoggedIs(false);
      }
      int rc = 0;
      switch (responseCallback()) {
        case m2Information_: rc = processM2Info(); break;
        case entropySetup_: rc = processEntropySetup(); break;
        case rng_: rc = processRandomNumber(); break;
        case auth_: rc = processAuthM(); break;
      }
      next = rc == 0 ? idle_ : reset_;
      break;
    }
    case fail_:
    case timeout_:
    default:
      next = reset_;
      break;
  }
  // Before the next state: going idle may start the next client's command.
  if (responseCallback() == auth_) doAuthMWipe();
  if (next == agentState()) return;
  if (requestCmd() == Kel::genRandomNumber_ && entropyDeviceOpen()) {
    kernelEntropyDeviceEnableNotifyIs(true);
  }
  RINGLOG(("calling doStateChange from handleCmdCompletion: "), "p", enumText(next));
  doStateChange(next);
}

void KelSm::doCmdCleanup() {
  KEL_TRACE(5, "void Kel::KelSm::doCmdCleanup()");
  if (clockWatcher()) clockWatcher()->timeMinIs(Vex::infinity);
  if (smbusRequest()) smbusRequest()->stateIs(Vex::Request::stop_);
  doCmdStateChange(inactive_);
  if (responseCallback() == auth_) doAuthMWipe();
}

void KelSm::doLogHardwareError(Vex::String8 msg) {
  KEL_TRACE(5, "void Kel::KelSm::doLogHardwareError(Vex::String)");
  const Mgmt::Security::Config* security = mgmtSecurityConfig();
  if (!security || !security->entropySourceHardware()) return;
  if (status()->chipIssueLogged()) return;
  // Unsigned on purpose: a limit of 0 wraps to the largest count and never logs.
  if (status()->currentChipResets() < static_cast<Vex::U32>(config()->maxConsecutiveResets() - 1U)) return;
  logMessage(logSecurityHwEntropyError(), msg);
  status()->chipIssueLoggedIs(true);
}

}  // namespace Kel
