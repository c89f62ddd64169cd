// The driver's attribute lists, in declaration order. Each list is written
// once and expanded where the members, the notifications and the load-time
// registration need it, so that the three cannot drift apart.
#pragma once

// The ten watched inputs, in declaration order:
//   X(attribute, Capitalised, entity type, observer base)
#define KEL_SM_INPUTS(X)                                                                     \
  X(config, Config, Hardware::Kel::KelConfig, Hardware::Kel::KelConfig::Notifiee)            \
  X(status, Status, Hardware::Kel::KelStatus, Hardware::Kel::KelStatus::Notifiee)            \
  X(mgmtSecurityConfig, MgmtSecurityConfig, const Mgmt::Security::Config,                   \
    Mgmt::Security::Config::NotifieeConst)                                                   \
  X(mgmtSecurityStatus, MgmtSecurityStatus, Mgmt::Security::Status,                         \
    Mgmt::Security::Status::Notifiee)                                                        \
  X(smbusRequest, SmbusRequest, Hardware::IlexRequest, Hardware::IlexRequest::Notifiee)     \
  X(kernelEntropyFd, KernelEntropyFd, Vex::FileDescriptor, Vex::FileDescriptor::Notifiee)    \
  X(clock, Clock, const Vex::Clock, Vex::Clock::NotifieeConst)                               \
  X(requestParentDir, RequestParentDir, const Vex::Dir, Vex::Dir::NotifieeConst)             \
  X(responseParentDir, ResponseParentDir, Vex::Dir, Vex::Dir::Notifiee)                      \
  X(redundancyStatus, RedundancyStatus, const Redundancy::RedundancyStatus,                  \
    Redundancy::RedundancyStatus::NotifieeConst)

// The scalar attributes with a plain notifying setter:
//   X(type, attribute, Capitalised)
#define KEL_SM_SCALARS(X)                                          \
  X(Vex::U8, xid, Xid)                                             \
  X(KelCmd, requestCmd, RequestCmd)                                \
  X(Vex::U8, requestCmdXid, RequestCmdXid)                         \
  X(Vex::U8, requestArg, RequestArg)                               \
  X(bool, sendRequestArg, SendRequestArg)                          \
  X(Vex::U8, curBufferIndex, CurBufferIndex)                       \
  X(Vex::U8, requestBufferLen, RequestBufferLen)                   \
  X(Vex::U8, responseByteCnt, ResponseByteCnt)                     \
  X(void*, responseBuffer, ResponseBuffer)                         \
  X(Vex::U8, responseStatusXid, ResponseStatusXid)                 \
  X(Hardware::Kel::KelCmdStatus, responseCmdStatus, ResponseCmdStatus) \
  X(ResponseCallback, responseCallback, ResponseCallback)          \
  X(Vex::Name, currentRequestDirName, CurrentRequestDirName)       \
  X(Vex::Name, currentRequestName, CurrentRequestName)             \
  X(Vex::U32, currentRequestId, CurrentRequestId)                  \
  X(void*, poolInfo, PoolInfo)                                     \
  X(bool, kernelEntropyDeviceEnableNotify, KernelEntropyDeviceEnableNotify) \
  X(bool, initialized, Initialized)

// The attributes the type registry lists for the driver, in registration
// order; an attribute's id is its position here.
#define KEL_SM_REGISTERED(X) \
  X(vexFwkActivity) \
  X(name) \
  X(config) \
  X(status) \
  X(mgmtSecurityConfig) \
  X(mgmtSecurityStatus) \
  X(smbusRequest) \
  X(kernelEntropyFd) \
  X(clock) \
  X(requestParentDir) \
  X(responseParentDir) \
  X(redundancyStatus) \
  X(ssoSm) \
  X(standby) \
  X(handleStandby) \
  X(handleRequestParentDir) \
  X(requestDirSm) \
  X(agentState) \
  X(handleStateChange) \
  X(cmdState) \
  X(handleCmdStateChange) \
  X(hardwarePresent) \
  X(doStateChange) \
  X(doCmdStateChange) \
  X(doSmbusIo) \
  X(doSmbusWrite8) \
  X(doSmbusRead) \
  X(doCall) \
  X(doCmdCleanup) \
  X(doResetSet) \
  X(doResetClear) \
  X(doLogHardwareError) \
  X(pendingCalls) \
  X(pendingCallsDict) \
  X(doDefferedCall) \
  X(doEnqCall) \
  X(doNeedEntropy) \
  X(doHGeneration) \
  X(processInitState) \
  X(processCallState) \
  X(processSmbusStatus) \
  X(processM2Info) \
  X(processAuthM) \
  X(handleTimeout) \
  X(handleSmbusStatusChange) \
  X(doCleanup) \
  X(xid) \
  X(requestCmd) \
  X(requestCmdXid) \
  X(requestArg) \
  X(sendRequestArg) \
  X(curBufferIndex) \
  X(maxRequestBufferLen) \
  X(requestBuffer) \
  X(requestBufferLen) \
  X(responseState) \
  X(responseByteCnt) \
  X(responseBuffer) \
  X(responseStatusXid) \
  X(responseCmdStatus) \
  X(responseCallback) \
  X(currentRequestDirName) \
  X(currentRequestName) \
  X(currentRequestId) \
  X(handleCmdCompletion) \
  X(handleHardwareEntropyEnabled) \
  X(hwEntropyDevice) \
  X(defaultEntropyDevice) \
  X(entropyDevice) \
  X(linkEntropyDevice) \
  X(writeEntropyProcFile) \
  X(poolInfo) \
  X(kernelEntropyDeviceEnableNotify) \
  X(handleNeedEntropy) \
  X(doGenEntropyInit) \
  X(doGenEntropyCleanup) \
  X(doGenEntropyNotSupported) \
  X(doAuthMCleanup) \
  X(doAuthMNotSupported) \
  X(processEntropySetup) \
  X(processRandomNumber) \
  X(initialized) \
  X(handleInitialized) \
  X(vex_doReset_CurrentCase) \
  X(hasNotificationActiveIs) \
  X(vexDoZombieReactors)
