// Kel::RequestDirSm: the watcher of one client's pair of request API
// directories, a request directory under "hardware/kel/request" and the
// response directory of the same name under "hardware/kel/response". It keeps
// one reactor per request of the directory; a client's write of a request's
// requestId asks the owning driver to queue a chip call for that request,
// and the driver hands the chip's answer back through doWriteResponse, which
// fills the response of the same name, responseId last.
//
// The watcher only reads requests and never creates or deletes one; it
// creates a response when it has an answer for a request that has none, and
// never deletes one. It has no observers and no activity of its own: its
// reactors are bound to none, so every change reaches them at once.
#pragma once

#include "kel/input_slot.h"
#include "kel/input_watcher.h"
#include "kel/keyed_watcher.h"
#include "kel/owned_collection.h"
#include "kel/reacting_watcher.h"
#include "kel_api/request.h"

namespace Kel {

class KelSm;
class RequestDirSm;

// How the watcher's reactors name their back pointer.
class RequestDirSmLink : public OwnerLink<RequestDirSm> {
 public:
  using OwnerLink::OwnerLink;
  void requestDirSmIs(RequestDirSm* owner) { ownerIs(owner); }
};

class RequestDirSm : public Vex::PtrInterface {
 public:
  // ---- Reactors ----
  class VexRequestDir;
  using VexResponseDir = UnboundWatcher<InputWatcher<RequestDirSmLink, ResponseDir::Notifiee>>;
  class VexKelRequest;
  // kelRequest: one reactor per request of the directory, by request name.
  class VexKelRequestEntry;
  using KelRequestCollection = OwnedCollection<Vex::Name, VexKelRequest, VexKelRequestEntry>;
  using KelRequestIterator = KelRequestCollection::Iterator;
  using KelRequestIteratorConst = KelRequestCollection::IteratorConst;
  using VexKelRequestIterator = KelRequestCollection::IteratorConst;

  // The owner's way of building a watcher that it can file before the
  // watcher's first scan queues anything: handleInitialized is left to it.
  struct ScanLater {};
  static constexpr ScanLater scanLater{};

  static Vex::VexType _fwkType;

  // Builds the watcher and, before it returns, queues the requests already
  // waiting in the directory.
  RequestDirSm(Vex::Ptr<const RequestDir> requestDir, Vex::Ptr<ResponseDir> responseDir, KelSm* kelSm);
  RequestDirSm(Vex::Ptr<const RequestDir> requestDir, Vex::Ptr<ResponseDir> responseDir, KelSm* kelSm, ScanLater);

  void hasNotificationActiveIs(bool active) override;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  ~RequestDirSm() override;
  virtual void vexDoZombieReactors(bool zombie);

  // ---- Attributes ----
  const RequestDir* requestDir() const { return requestDir_.entity(); }
  ResponseDir* responseDir() const { return responseDir_.entity(); }
  VexRequestDir* requestDirWatcher() const { return requestDir_.watcher(); }
  VexResponseDir* responseDirWatcher() const { return responseDir_.watcher(); }
  KelSm* kelSm() const { return kelSm_; }
  // The name of the watched request directory, "" without one; the key of
  // the owner's requestDirSm.
  Vex::Name name() const;
  bool initialized() const { return initialized_; }
  void initializedIs(bool v) { initialized_ = v; }

  // The key of a request's queued call. Requests of different directories
  // may share a name, so the key is the length of the directory's name,
  // ":", that name, "/" and the request's ("4:dirA/R"): one call waits per
  // request, and none stands in for another
  // client's (or for the entropy feeder's "genRandomNumberReq").
  static Vex::String8 callKey(const Vex::Name& requestDirName, const Vex::Name& requestName);
  // The request's name in a call of that directory: the key without the
  // directory's part, or the key itself when it has none.
  static Vex::Name requestNameOf(const Vex::String8& callKey, const Vex::Name& requestDirName);

  // ---- Handlers ----
  void handleInitialized();
  // Queues every request that waits unanswered.
  void handleRequest();
  // Queues one request.
  void handleRequest(const Vex::Name& requestName);
  // Writes the answer for the driver's current request; always 0.
  int doWriteResponse(void* buffer, Vex::U8 length);
  // The directory's requests changed as a whole, or one of them did.
  void handleRequestDirChange();
  void handleRequestDirChange(const Vex::Name& requestName);

  // ---- The two directories, held through their reactors ----
  Vex::Ptr<VexRequestDir> newRequestDir(const Vex::Ptr<const Vex::PtrInterface>& requestDir);
  Vex::Ptr<VexResponseDir> newResponseDir(const Vex::Ptr<const Vex::PtrInterface>& responseDir);
  void requestDirIs(const Vex::Ptr<const RequestDir>& requestDir);
  void responseDirIs(const Vex::Ptr<ResponseDir>& responseDir);
  Vex::Ptr<const RequestDir> requestDirDel();
  Vex::Ptr<ResponseDir> responseDirDel();

  // ---- kelRequest ----
  // The request the reactor of that name watches, null without one.
  Vex::Ptr<Request> kelRequest(const Vex::Name& name) const;
  VexKelRequest* kelRequestWatcher(const Vex::Name& name) const { return kelRequest_.element(name).ptr(); }
  std::size_t kelRequestCount() const { return kelRequest_.size(); }
  Vex::Ptr<VexKelRequest> newKelRequest(const Vex::Ptr<Request>& request);
  void kelRequestIs(const Vex::Ptr<Request>& request);
  Vex::Ptr<Request> kelRequestDel(const Vex::Name& name);
  Vex::Ptr<Request> kelRequestDel(KelRequestIteratorConst& it);
  void kelRequestDelAll();
  void kelRequestNotify(const Vex::Name&) {}
  KelRequestIterator kelRequestIterator() const { return KelRequestIterator(kelRequest_, this); }
  KelRequestIteratorConst kelRequestIteratorConst() const { return KelRequestIteratorConst(kelRequest_); }

 private:
  // Every request of the directory gets its reactor, and no reactor is left
  // for a name the directory lacks.
  void reconcile();

  InputSlot<const RequestDir, VexRequestDir> requestDir_;
  InputSlot<ResponseDir, VexResponseDir> responseDir_;
  KelSm* kelSm_;
  KelRequestCollection kelRequest_;
  bool initialized_ = false;
};

// Keeps kelRequest in step with the directory: one changed request, or the
// whole collection; pointed at another directory, it reconciles with that
// one.
class RequestDirSm::VexRequestDir
    : public UnboundWatcher<KeyedWatcher<
          RequestDirSmLink, RequestDir::NotifieeConst, RequestDir::request_id,
          static_cast<void (RequestDirSm::*)(const Vex::Name&)>(&RequestDirSm::handleRequestDirChange),
          static_cast<void (RequestDirSm::*)()>(&RequestDirSm::handleRequestDirChange),
          static_cast<void (RequestDirSm::*)()>(&RequestDirSm::handleRequestDirChange)>> {
 public:
  using UnboundWatcher::UnboundWatcher;
  void onRequest(const Vex::Name& name) override { keyChanged(name); }
  void onRequestvexImmediate() override { allChanged(); }
};

// One request of the directory: a change of its requestId submits it, and
// so does pointing the reactor at another request of the same name.
class RequestDirSm::VexKelRequest
    : public UnboundWatcher<ReactingWatcher<
          RequestDirSmLink, Request::NotifieeConst, Request::requestId_id,
          static_cast<void (RequestDirSm::*)(const Vex::Name&)>(&RequestDirSm::handleRequest)>> {
 public:
  using UnboundWatcher::UnboundWatcher;
  void onRequestId() override { react(); }
  // The watched request's name, "" while it watches none: its key in
  // kelRequest.
  Vex::Name name() const { return notifier() ? notifier()->name() : Vex::Name(); }
};

// A reactor in kelRequest. When the entry goes, the reactor is marked for
// deletion, detached and switched off.
class RequestDirSm::VexKelRequestEntry : public OwnedEntry<VexKelRequest> {
 public:
  explicit VexKelRequestEntry(Vex::Ptr<VexKelRequest> reactor) { elementIs(std::move(reactor)); }
  ~VexKelRequestEntry() override { vexKelRequestDel(); }
  Vex::Name key() const { return element()->name(); }
  Vex::Ptr<VexKelRequest> vexKelRequestDel() {
    return elementDel([](VexKelRequest& r) {
      r.vexDoZombieReactors(true);
      r.requestDirSmIs(nullptr);
      r.hasNotificationActiveIs(false);
    });
  }
};

// Generic construction through the type registry: builds the watcher,
// switches its notification on and hands out the first reference.
Vex::Ptr<RequestDirSm> requestDirSmFactory(Vex::Ptr<const RequestDir> requestDir, Vex::Ptr<ResponseDir> responseDir,
                                           KelSm* kelSm);

}  // namespace Kel
