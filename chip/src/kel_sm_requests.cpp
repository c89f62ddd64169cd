// The client request service: request directory watchers come and go with
// the directories under the request parent directory, and authM requests are
// served through the chip.
#include <string.h>

#include <cstdio>

#include "kel/kel_sm.h"
#include "kel_sm_unit.h"
#include "vex/assert.h"

namespace Kel {

namespace {
// What the chip's refusal of authM leaves on standard error: no line end.
constexpr char authMRejected[] = "Kel chip returned invalid command for authM";
static_assert(sizeof authMRejected - 1 == 43);
}  // namespace

// ---- Request directories ----

void KelSm::handleRequestParentDir(const Vex::Name& name) {
  KEL_TRACE(5, "void Kel::KelSm::handleRequestParentDir(Vex::Name)" << " " << name);
  VEX_ASSERT(initialized(), "initialized()");
  if (standby()) {
    KEL_TRACE(5, "Not creating requestDirSm on standby");
    return;
  }
  if (!status()->dedicatedSmbus() || !status()->authMCapable()) {
    KEL_TRACE(5, "Not creating requestDirSm - Kel chip not on dedicated smbus or               Kel chip does not "
                 "support authM command.");
    return;
  }
  const Vex::Dir* requests = requestParentDir();
  Vex::Ptr<Vex::Entity> entry = requests ? requests->entityPtr(name) : nullptr;
  if (!entry) {
    KEL_TRACE(2, "mount point gone from kel/request" << name);
    requestDirSmDel(name);
    return;
  }
  KEL_TRACE(2, "new mount point at kel/request/" << name);
  const Vex::Dir* responses = responseParentDir();
  Vex::Ptr<Vex::Entity> responseEntry = responses ? responses->entityPtr(name) : nullptr;
  auto requestDir = Vex::ptr_cast<const RequestDir>(entry);
  auto responseDir = Vex::ptr_cast<ResponseDir>(responseEntry);
  // A mount point that cannot be served has no watcher: one left from an
  // earlier pair of directories of that name goes.
  if (!requestDir) {
    KEL_TRACE(0, "New kel request mountpoint " << name << " is None");
    requestDirSmDel(name);
    return;
  }
  if (!responseDir) {
    KEL_TRACE(0, "New kel request mountpoint " << name
                     << (responseEntry ? " has a response entry that is not a response directory"
                                       : " has no response directory"));
    requestDirSmDel(name);
    return;
  }
  // Reported again: the watcher of the same pair stays; one of an earlier
  // pair gives way to a watcher of the new one.
  if (Vex::Ptr<RequestDirSm> old = requestDirSm(name)) {
    if (old->requestDir() == requestDir.ptr() && old->responseDir() == responseDir.ptr()) return;
    KEL_TRACE(2, "mount point replaced at kel/request/" << name);
    requestDirSmDel(name);
  }
  requestDirSmIs(requestDir, responseDir);
}

void KelSm::handleRequestParentDir() {
  KEL_TRACE(5, "void Kel::KelSm::handleRequestParentDir()");
  if (standby()) {
    KEL_TRACE(5, "Nothing to do as we are running on standby");
    return;
  }
  const Vex::Dir* requests = requestParentDir();
  if (!requests) return;
  requests->entities().forEach([this](const Vex::Name& name, const Vex::Ptr<Vex::Entity>&) {
    handleRequestParentDir(name);
  });
  // A watcher whose directory went while its notice was folded into others.
  for (RequestDirSmIteratorConst it = requestDirSmIteratorConst(); it.valid(); ++it)
    if (!requests->entityPtr(it.key())) handleRequestParentDir(it.key());
}

// ---- Serving a client's call ----

void KelSm::doHGeneration(const Vex::String8& xcvr) {
  KEL_TRACE(5, "void Kel::KelSm::doHGeneration(Vex::String)" << " xcvr:" << xcvr);
  RINGLOG(("doHGeneration: "), "p", xcvr);
  VEX_ASSERT(!currentRequestDirName().empty(), "!currentRequestDirName().empty()");
  KEL_TRACE(5, "currentRequestDirName: " << currentRequestDirName());
  // The directory or the request went away after the call was queued: the
  // call is dropped and the queue goes on.
  Vex::Ptr<RequestDirSm> watcher = requestDirSm(currentRequestDirName());
  if (!watcher) {
    doDefferedCall();
    return;
  }
  const RequestDir* dir = watcher->requestDir();
  const Vex::Name requestName = RequestDirSm::requestNameOf(xcvr, currentRequestDirName());
  Vex::Ptr<Request> request = dir ? dir->request(requestName) : nullptr;
  if (!request) {
    doDefferedCall();
    return;
  }
  // A client call starts nothing but authM; the request may have asked for
  // another command since it was queued.
  const KelCmd cmd = request->cmd();
  if (cmd != authM_) {
    KEL_TRACE(2, "doHGeneration: request " << requestName << " of " << currentRequestDirName() << " asks for " << cmd
                                           << ", not authM: dropped");
    doDefferedCall();
    return;
  }
  const Vex::U8 len = request->requestBytesLen();
  if (len > maxRequestBufferLen()) {
    KEL_TRACE(2, "doHGeneration: request " << requestName << " of " << currentRequestDirName() << " has requestBytesLen "
                                           << unsigned(len) << ", above " << unsigned(maxRequestBufferLen())
                                           << ": dropped");
    doDefferedCall();
    return;
  }
  for (Vex::U8 i = 0; i < len; ++i) {
    requestBufferIs(RequestIndex(i), request->requestBytes(Kel::RequestIndex(i)));
    // The bytes are authentication material: the trace names the index only.
    KEL_TRACE(5, Vex::format("m[ %u ] = ", unsigned(i)) << "(withheld)");
  }
  currentRequestNameIs(request->name());
  currentRequestIdIs(request->requestId());
  doCall(cmd, request->argument(), request->argumentValid(), len, auth_);
}

int KelSm::processAuthM() {
  KEL_TRACE(5, "int Kel::KelSm::processAuthM()");
  VEX_ASSERT(!currentRequestDirName().empty(), "!currentRequestDirName().empty()");
  // The directory went away while the command ran: the answer is dropped.
  Vex::Ptr<RequestDirSm> watcher = requestDirSm(currentRequestDirName());
  if (!watcher) return 0;
  const auto length = static_cast<Vex::U8>(config()->authMBytes());
  // Never more than the result read delivered, which never goes past the
  // response buffer: an answer said to be longer is not at hand.
  if (length > responseByteCnt()) {
    KEL_TRACE(2, "processAuthM: request " << currentRequestName() << " of " << currentRequestDirName()
                                          << ": answer of " << unsigned(length) << " bytes, but only "
                                          << unsigned(responseByteCnt()) << " were read: no answer written");
    return 0;
  }
  try {
    return watcher->doWriteResponse(responseBuffer(), length);
  } catch (const Vex::RangeException& e) {
    // More than a response holds: the client is left without a complete
    // answer, and the driver goes on serving.
    KEL_TRACE(2, "processAuthM: request " << currentRequestName() << " of " << currentRequestDirName()
                                          << ": answer of " << unsigned(length)
                                          << " bytes does not fit the response: " << e.what());
    return 0;
  }
}

void KelSm::doAuthMNotSupported() {
  KEL_TRACE(5, "void Kel::KelSm::doAuthMNotSupported()");
  std::fwrite(authMRejected, 1, sizeof authMRejected - 1, stderr);
  std::fflush(stderr);
  status()->authMCapableIs(false);
  doAuthMCleanup();
}

void KelSm::doAuthMCleanup() {
  // A waiting entropy call goes with the rest. It had switched write
  // notification off until its number came; the next idle entry must switch
  // it on again, or the pool would never be fed again.
  const bool entropyCallWaited = static_cast<bool>(pendingCallsDict(entropyCallKey));
  requestDirSmDelAll();
  pendingCallsDelAll();
  pendingCallsDictDelAll();
  if (entropyCallWaited && entropyDeviceOpen())
    kernelEntropyDeviceEnableNotifyIs(true);
}

void KelSm::doAuthMWipe() {
  requestBufferDelAll();
  // Stores into an object about to go may be dropped by the compiler; these
  // may not.
  explicit_bzero(requestBuffer_.data(), RequestBuffer::size());
  if (responseBuffer()) explicit_bzero(responseBuffer(), responseBufferSize());
}

// ---- requestDirSm ----

Vex::Ptr<RequestDirSm> KelSm::newRequestDirSm(const Vex::Ptr<const RequestDir>& requestDir,
                                              const Vex::Ptr<ResponseDir>& responseDir) {
  // Filed before its first scan, so that a request it queues and the driver
  // serves at once finds its watcher.
  auto watcher = Vex::VFPtrInterface::allocate<RequestDirSm>(requestDir, responseDir, this, RequestDirSm::scanLater);
  Vex::validPtr(watcher);
  watcher->hasNotificationActiveIs(true);
  requestDirSm_.add(Vex::VFPtrInterface::allocate<VexRequestDirSm>(watcher), [](const Vex::Name&) {});
  watcher->handleInitialized();
  return watcher;
}

Vex::Ptr<RequestDirSm> KelSm::requestDirSmIs(const Vex::Ptr<const RequestDir>& requestDir,
                                             const Vex::Ptr<ResponseDir>& responseDir) {
  Vex::validPtr(requestDir);
  const Vex::Name key = requestDir->name();
  if (Vex::Ptr<RequestDirSm> member = requestDirSm(key)) {
    // A member is built from its two directories; other ones make another.
    auto refuse = [](const char* attribute, const Vex::Entity* given, const Vex::Entity* current) {
      Vex::throwNameInUseException(
          Vex::String8("Reinstantiating the pointer interface where constructor parameter attribute ") + attribute +
          " has a different value of " + Vex::valueToStrep(given) + " than the current value of " +
          Vex::valueToStrep(current) + " not allowed");
    };
    if (member->requestDir() != requestDir.ptr()) refuse("_requestDir", requestDir.ptr(), member->requestDir());
    if (member->responseDir() != responseDir.ptr()) refuse("_responseDir", responseDir.ptr(), member->responseDir());
    return member;
  }
  Vex::Ptr<RequestDirSm> member = newRequestDirSm(requestDir, responseDir);
  requestDirSmNotify(key);
  member->hasNotificationActiveIs(true);
  return member;
}

Vex::Ptr<RequestDirSm> KelSm::requestDirSmDel(const Vex::Name& name) {
  return requestDirSm_.del(name, [this](const Vex::Name& k) { requestDirSmNotify(k); });
}

Vex::Ptr<RequestDirSm> KelSm::requestDirSmDel(RequestDirSmIteratorConst& it) {
  return requestDirSm_.del(it, [this](const Vex::Name& k) { requestDirSmNotify(k); });
}

void KelSm::requestDirSmDelAll() {
  requestDirSm_.delAll(this, [this](const Vex::Name& k) { requestDirSmNotify(k); });
}

void KelSm::requestDirSmNotify(const Vex::Name& name) {
  tell(requestDirSm_id, [&name](NotifieeConst* n) { n->onRequestDirSm(name); });
}

}  // namespace Kel
