// The request directory watcher: its reactors, the queueing of submitted
// requests and the writing of answers.
#include "kel/request_dir_sm.h"

#include "kel/kel_sm.h"
#include "kel_sm_unit.h"
#include "vex/assert.h"

namespace Kel {

// ---- Construction and destruction ----

RequestDirSm::RequestDirSm(Vex::Ptr<const RequestDir> requestDir, Vex::Ptr<ResponseDir> responseDir, KelSm* kelSm)
    : RequestDirSm(std::move(requestDir), std::move(responseDir), kelSm, scanLater) {
  // The constructor delegated to has attached both directories and put a reactor on each request,
  // so this first scan can already look up answers.
  handleInitialized();
}

// Attaches and watches without submitting anything. Both handleRequest() methods assert
// initialized(), so handleInitialized() has to run before either of them.
RequestDirSm::RequestDirSm(Vex::Ptr<const RequestDir> requestDir, Vex::Ptr<ResponseDir> responseDir, KelSm* kelSm,
                           ScanLater)
    : kelSm_(kelSm) {
  requestDir_.attach(this, nullptr, requestDir);
  responseDir_.attach(this, nullptr, responseDir);
  // Every reactor is new, so none runs a handler.
  if (requestDir) requestDir->requests().forEach([this](const Vex::Name&, const Vex::Ptr<Request>& r) { kelRequestIs(r); });
}

RequestDirSm::~RequestDirSm() {
  // Marked first, so that a notification arriving late does nothing.
  vexDoZombieReactors(true);
  // The directories are let go before the reactors on their requests.
  requestDir_.del([] {});
  responseDir_.del([] {});
  kelRequestDelAll();
}

// Follows the attached directory: with none attached the name is empty.
Vex::Name RequestDirSm::name() const { return requestDir() ? requestDir()->name() : Vex::Name(); }

void RequestDirSm::handleInitialized() {
  KEL_TRACE(5, "void Kel::RequestDirSm::handleInitialized()");
  // Has to come before the scan, which asserts it.
  initializedIs(true);
  handleRequest();
}

// ---- Queueing ----

void RequestDirSm::handleRequest() {
  KEL_TRACE(5, "void Kel::RequestDirSm::handleRequest()");
  VEX_ASSERT(initialized(), "initialized()");
  const RequestDir* dir = requestDir();
  if (!dir) return;
  // May be null; then no request counts as answered and each one with a non-zero id is queued.
  const ResponseDir* responses = responseDir();
  // The walk resumes after its current name whatever a served call changes.
  dir->requests().forEach([&](const Vex::Name& name, const Vex::Ptr<Request>& request) {
    // Id 0 asks for nothing. Otherwise the ids decide: a request with id 7 is skipped if the
    // response of its name carries 7, and queued if that response carries 6 or does not exist. The
    // overload by name repeats neither test.
    if (request->requestId() == 0) return;
    if (Vex::Ptr<Response> answer = responses ? responses->response(name) : nullptr) {
      if (answer->responseId() == request->requestId()) return;  // answered
    }
    handleRequest(name);
  });
}

// Looks the request up afresh by name and queues a call for it, whatever its id and whether or not
// it has been answered.
void RequestDirSm::handleRequest(const Vex::Name& requestName) {
  KEL_TRACE(5, "void Kel::RequestDirSm::handleRequest(Vex::Name)" << " requestName:" << requestName);
  RINGLOG(("handleRequest: "), "p", requestName.string());
  VEX_ASSERT(initialized(), "initialized()");
  const RequestDir* dir = requestDir();
  Vex::Ptr<Request> request = dir ? dir->request(requestName) : nullptr;
  // A request its directory no longer holds asks for nothing.
  if (!request || !kelSm_) return;
  // The queue gets the command as it is now, the key and the directory's name, but not the request
  // object.
  kelSm_->doEnqCall(request->cmd(), callKey(dir->name(), requestName), dir->name().string());
}

namespace {
// The directory's part of a call key. Names may hold any byte, "/" among
// them, so the directory name's length goes first: "a" with "b/c" and "a/b"
// with "c" must not share a key.
std::string keyPrefix(const Vex::Name& requestDirName) {
  // The example above gives "1:a/b/c" for "a" with "b/c" and "3:a/b/c" for "a/b" with "c".
  return std::to_string(requestDirName.str().size()) + ":" + requestDirName.str() + "/";
}
}  // namespace

Vex::String8 RequestDirSm::callKey(const Vex::Name& requestDirName, const Vex::Name& requestName) {
  return keyPrefix(requestDirName) + requestName.str();
}

// The inverse of callKey() for the same directory name: with "dirA", the key "4:dirA/R" loses its
// seven-byte prefix and gives "R".
Vex::Name RequestDirSm::requestNameOf(const Vex::String8& callKey, const Vex::Name& requestDirName) {
  const std::string& key = callKey.str();
  const std::string prefix = keyPrefix(requestDirName);
  // A key made otherwise comes back whole as the name. entropyCallKey is one: it starts with a
  // letter, while each prefix starts with a digit.
  if (key.size() < prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return Vex::Name(callKey);
  return Vex::Name(key.substr(prefix.size()));
}

// ---- Answers ----

int RequestDirSm::doWriteResponse(void* buffer, Vex::U8 length) {
  KEL_TRACE(5, "int Kel::RequestDirSm::doWriteResponse(void*, U8)");
  // The driver, not the caller, knows which request is being answered; its id is taken from there
  // too, at the end.
  const Vex::Name name = kelSm_->currentRequestName();
  // Only presence by name counts.
  if (!requestDir() || !requestDir()->request(name)) return 0;
  ResponseDir* responses = responseDir();
  // Without a response directory the answer is dropped. The result is 0 on each path, so it does
  // not tell whether anything was written.
  if (!responses) return 0;
  Vex::Ptr<Response> response = responses->response(name);
  // A response already there is written over, so one name keeps one response object from answer to
  // answer.
  if (!response) response = responses->responseIs(name);
  VEX_ASSERT(response, "response");
  const auto* bytes = static_cast<const Vex::U8*>(buffer);
  for (unsigned i = 0; i < length; ++i) {
    // The answer is authentication material: the trace names the index only.
    KEL_TRACE(5, Vex::format("responseBytes[ %d ] = ", static_cast<int>(i)) << "(withheld) ");
    const RequestIndex index(i);
    response->responseBytesIs(index, bytes[i]);
  }
  // A reused response may have held a longer answer; the length says how many bytes belong to this
  // one.
  response->responseBytesLenIs(length);
  // Last: a response is complete once its id is the request's.
  response->responseIdIs(kelSm_->currentRequestId());
  return 0;
}

// ---- Reconciliation ----

void RequestDirSm::handleRequestDirChange() { reconcile(); }

// Brings the watch on one name in line with the directory: a request found there gets a reactor or
// takes over the one its name has, and a missing one loses its reactor.
void RequestDirSm::handleRequestDirChange(const Vex::Name& requestName) {
  const RequestDir* dir = requestDir();
  if (!dir) return;
  if (Vex::Ptr<Request> request = dir->request(requestName)) {
    kelRequestIs(request);
  } else {
    // A call already queued for it stays; the driver skips it when it finds
    // the request gone.
    kelRequestDel(requestName);
  }
}

// For a change that names no request: the first pass adds and replaces reactors, the second drops
// those whose name has left the directory.
void RequestDirSm::reconcile() {
  const RequestDir* dir = requestDir();
  if (!dir) return;
  dir->requests().forEach([this](const Vex::Name&, const Vex::Ptr<Request>& r) { kelRequestIs(r); });
  // Deletes the entry the iterator stands on, so the loop relies on the iterator being able to go
  // on from there.
  for (KelRequestIteratorConst it(kelRequest_); it.valid(); ++it)
    if (!dir->request(it.key())) kelRequestDel(it);
}

// ---- The two directories ----

Vex::Ptr<RequestDirSm::VexRequestDir> RequestDirSm::newRequestDir(const Vex::Ptr<const Vex::PtrInterface>& requestDir) {
  // decltype ties the reactor's type to the field that will hold it.
  return decltype(requestDir_)::create(this, nullptr, requestDir);
}

Vex::Ptr<RequestDirSm::VexResponseDir> RequestDirSm::newResponseDir(
    const Vex::Ptr<const Vex::PtrInterface>& responseDir) {
  return decltype(responseDir_)::create(this, nullptr, responseDir);
}

void RequestDirSm::requestDirIs(const Vex::Ptr<const RequestDir>& requestDir) {
  // The holder gets newRequestDir() as its way to build a reactor; the empty callback adds no
  // further work.
  requestDir_.set(
      this, requestDir, [this](const auto& n) { return newRequestDir(n); }, [] {});
}

void RequestDirSm::responseDirIs(const Vex::Ptr<ResponseDir>& responseDir) {
  responseDir_.set(
      this, responseDir, [this](const auto& n) { return newResponseDir(n); }, [] {});
}

Vex::Ptr<const RequestDir> RequestDirSm::requestDirDel() { return requestDir_.del([] {}); }

Vex::Ptr<ResponseDir> RequestDirSm::responseDirDel() { return responseDir_.del([] {}); }

// ---- kelRequest ----

Vex::Ptr<Request> RequestDirSm::kelRequest(const Vex::Name& name) const {
  Vex::Ptr<VexKelRequest> r = kelRequest_.element(name);
  // The cast only gives back what newKelRequest() was handed, a non-const request; the reactor
  // keeps it as const.
  return r && r->notifier() ? Vex::Ptr<Request>(const_cast<Request*>(r->notifier())) : nullptr;
}

Vex::Ptr<RequestDirSm::VexKelRequest> RequestDirSm::newKelRequest(const Vex::Ptr<Request>& request) {
  auto reactor = Vex::VFPtrInterface::allocate<VexKelRequest>(nullptr, Vex::Ptr<const Vex::PtrInterface>(request.ptr()),
                                                              this);
  // Switched on here because hasNotificationActiveIs() reaches only the reactors present when the
  // setting changes.
  reactor->hasNotificationActiveIs(true);
  kelRequest_.add(Vex::VFPtrInterface::allocate<VexKelRequestEntry>(reactor),
                  [this](const Vex::Name& k) { kelRequestNotify(k); });
  return reactor;
}

// Watches one reactor per name, compared by object: the same request again changes nothing,
// another object under the name moves the reactor over, and an unknown name gets a new reactor.
void RequestDirSm::kelRequestIs(const Vex::Ptr<Request>& request) {
  if (!request)
    Vex::throwRangeException("null _kelRequest parameter to mutator for Kel::RequestDirSm::kelRequest not allowed\"");
  Vex::Ptr<VexKelRequest> reactor = kelRequest_.element(request->name());
  // Lets reconcile() offer every request again without submitting the unchanged ones a second
  // time.
  if (reactor && reactor->notifier() == request.ptr()) return;
  if (reactor) {
    // Another request under a known name: submitted at once.
    reactor->notifierIs(Vex::Ptr<const Vex::PtrInterface>(request.ptr()));
  } else {
    reactor = newKelRequest(request);
  }
  // A reactor added or moved while the watcher is being taken down gets its mark as well.
  reactor->vexDoZombieReactors(vexMarkedForDeletion());
}

Vex::Ptr<Request> RequestDirSm::kelRequestDel(const Vex::Name& name) {
  // Fetched before the deletion, as the entry is the way to it. Null if the name was not watched.
  Vex::Ptr<Request> watched = kelRequest(name);
  kelRequest_.del(name, [this](const Vex::Name& k) { kelRequestNotify(k); });
  return watched;
}

Vex::Ptr<Request> RequestDirSm::kelRequestDel(KelRequestIteratorConst& it) {
  if (!it.valid()) return nullptr;
  // Leaves the iterator where it is; the caller's loop moves it on.
  return kelRequestDel(it.key());
}

void RequestDirSm::kelRequestDelAll() {
  kelRequest_.delAll(this, [this](const Vex::Name& k) { kelRequestNotify(k); });
}

// ---- Cascades ----

void RequestDirSm::hasNotificationActiveIs(bool active) {
  // A repeated setting stops here and is not passed on.
  if (active == notificationActive_) return;
  notificationActive_ = active;
  requestDir_.notificationActiveIs(active);
  responseDir_.notificationActiveIs(active);
  for (KelRequestIterator it(kelRequest_, this); it.valid(); ++it) it.element()->hasNotificationActiveIs(active);
}

void RequestDirSm::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
  requestDir_.zombieIs(zombie);
  responseDir_.zombieIs(zombie);
  for (KelRequestIterator it(kelRequest_, this); it.valid(); ++it) it.element()->vexDoZombieReactors(zombie);
  // Recorded after the holders and reactors have been told; the guard at the top compares against
  // it.
  vexMarkedForDeletionIs(zombie);
}

// ---- Generic construction ----

Vex::Ptr<RequestDirSm> requestDirSmFactory(Vex::Ptr<const RequestDir> requestDir, Vex::Ptr<ResponseDir> responseDir,
                                           KelSm* kelSm) {
  auto sm = Vex::VFPtrInterface::allocate<RequestDirSm>(std::move(requestDir), std::move(responseDir), kelSm);
  Vex::validPtr(sm);
  // Comes after construction, when sm already holds the object. The constructor's scan has queued
  // the waiting requests without it.
  sm->hasNotificationActiveIs(true);
  return sm;
}

}  // namespace Kel
