// Type nodes of the platform's entity types and their keyed collections.
#include "cell/cell.h"
#include "hardware/kel.h"
#include "kel_api/request.h"
#include "mgmt/security.h"
#include "redundancy/redundancy.h"
#include "smbus/smbus_dir.h"

namespace {

template <class T>
Vex::VexType::Factory factory() {
  // Lets a type node build a T from a name alone, without the caller knowing the C++ type.
  return [](const Vex::Name& n) -> Vex::Ptr<Vex::Entity> { return Vex::VFPtrInterface::allocate<T>(n); };
}

// A keyed collection of entities owned by `owner`: entries are created on
// demand and observers hear of additions and removals by key.
template <class T, class Owner, class Tell>
Vex::Ptr<T> entryIs(Owner* owner, Vex::HashMap<Vex::Name, Vex::Ptr<T>>& entries, const Vex::Name& name, Tell tell) {
  // Asking again for a name that exists returns the same object and tells nobody, so observers
  // hear of an addition once.
  if (const auto* e = entries.find(name)) return *e;
  auto e = Vex::VFPtrInterface::allocate<T>(name);
  // Parent and map entry are both in place before tell runs, so an observer that looks the key up
  // finds a complete entry.
  e->parentIs(owner);
  entries.insert(name, e);
  tell(name);
  return e;
}

// Removes and returns the entry, or returns null without telling anyone when the name is absent.
// The erased value held in old keeps the entity alive for the caller. Observers run after the
// erase, so a lookup of the key from their callback finds nothing, which is how they tell a
// removal from an addition.
template <class T, class Tell>
Vex::Ptr<T> entryDel(Vex::HashMap<Vex::Name, Vex::Ptr<T>>& entries, const Vex::Name& name, Tell tell) {
  auto old = entries.erase(name);
  if (!old) return Vex::Ptr<T>();
  (*old)->parentIs(nullptr);
  tell(name);
  return *old;
}

// Entries that outlive their directory must not point back at it.
template <class T>
void orphanEntries(const Vex::Entity* owner, const Vex::HashMap<Vex::Name, Vex::Ptr<T>>& entries) {
  entries.forEach([owner](const Vex::Name&, const Vex::Ptr<T>& e) {
    // The same entity can also sit in another directory that has since become its parent; that
    // link must stay.
    if (e->parent() == owner) e->parentIs(nullptr);
  });
}

// Plain lookup: a missing name gives a null pointer and, unlike entryIs, creates nothing.
template <class T>
Vex::Ptr<T> entry(const Vex::HashMap<Vex::Name, Vex::Ptr<T>>& entries, const Vex::Name& name) {
  const auto* e = entries.find(name);
  return e ? *e : Vex::Ptr<T>();
}

// Id of the local cell, used by path() when the caller passes 0.
Vex::U32 theCellId = 1;

}  // namespace

namespace Hardware::Kel {

const char* text(KelCmdStatus s) {
  switch (s) {
    case kelCmdOk_: return "ok";
    case kelCmdBusy_: return "busy";
    case kelCmdInvalid_: return "invalidCmd";
  }
  // Reached when the value is none of the named statuses, for example a raw number cast to the
  // enum.
  return "unknown";
}

// The attribute names are spelled out by hand here, while KelStatus takes its list from the
// KEL_STATUS_ATTRS macro.
Vex::VexType KelConfig::_fwkType(
    "Hardware::Kel::KelConfig",
    {"ilexDesc", "reset", "resetPinConfig", "hasBoardMac", "rngBytes", "m2InfoBytes", "authMBytes", "maxResponseSize",
     "defaultMaxRngVerifyFail", "maxRngVerifyFail", "defaultMaxConsecutiveResets", "maxConsecutiveResets",
     "defaultMaxInitialConsecutiveResets", "maxInitialConsecutiveResets", "resetWait", "cmdCompletionPoll",
     "cmdTimeout"},
    factory<KelConfig>());
Vex::VexType KelStatus::_fwkType("Hardware::Kel::KelStatus", VEX_ATTR_NAMES(KEL_STATUS_ATTRS), factory<KelStatus>());
Vex::VexType AllConfigDir::_fwkType("Hardware::Kel::AllConfigDir", {"kelConfig"}, factory<AllConfigDir>());
Vex::VexType AllStatusDir::_fwkType("Hardware::Kel::AllStatusDir", {"kelStatus"}, factory<AllStatusDir>());

AllConfigDir::~AllConfigDir() { orphanEntries(this, entries_); }
AllStatusDir::~AllStatusDir() { orphanEntries(this, entries_); }

Vex::Ptr<KelConfig> AllConfigDir::kelConfig(const Vex::Name& name) const { return entry(entries_, name); }
// Returns the existing entry or creates one. Additions and removals both arrive as onKelConfig
// with the key, so an observer calls kelConfig(key) to learn which happened: null means removed.
Vex::Ptr<KelConfig> AllConfigDir::kelConfigIs(const Vex::Name& name) {
  return entryIs(this, entries_, name,
                 [this](const Vex::Name& k) { notify<NotifieeConst>(NotifieeConst::kelConfig_id, [&](NotifieeConst* n) { n->onKelConfig(k); }); });
}
Vex::Ptr<KelConfig> AllConfigDir::kelConfigDel(const Vex::Name& name) {
  return entryDel(entries_, name,
                  [this](const Vex::Name& k) { notify<NotifieeConst>(NotifieeConst::kelConfig_id, [&](NotifieeConst* n) { n->onKelConfig(k); }); });
}

Vex::Ptr<KelStatus> AllStatusDir::kelStatus(const Vex::Name& name) const { return entry(entries_, name); }
// Works as kelConfigIs does, with onKelStatus as the single callback for additions and removals.
Vex::Ptr<KelStatus> AllStatusDir::kelStatusIs(const Vex::Name& name) {
  return entryIs(this, entries_, name,
                 [this](const Vex::Name& k) { notify<NotifieeConst>(NotifieeConst::kelStatus_id, [&](NotifieeConst* n) { n->onKelStatus(k); }); });
}
Vex::Ptr<KelStatus> AllStatusDir::kelStatusDel(const Vex::Name& name) {
  return entryDel(entries_, name,
                  [this](const Vex::Name& k) { notify<NotifieeConst>(NotifieeConst::kelStatus_id, [&](NotifieeConst* n) { n->onKelStatus(k); }); });
}

}  // namespace Hardware::Kel

namespace Hardware {
Vex::VexType PciDeviceStatusDir::_fwkType("Hardware::PciDeviceStatusDir", {}, factory<PciDeviceStatusDir>());
}

namespace Mgmt::Security {
Vex::VexType Config::_fwkType("Mgmt::Security::Config", VEX_ATTR_NAMES(MGMT_SECURITY_CONFIG_ATTRS), factory<Config>());
Vex::VexType Status::_fwkType("Mgmt::Security::Status", VEX_ATTR_NAMES(MGMT_SECURITY_STATUS_ATTRS), factory<Status>());
}  // namespace Mgmt::Security

namespace Redundancy {
Vex::VexType RedundancyStatus::_fwkType("Redundancy::RedundancyStatus", VEX_ATTR_NAMES(REDUNDANCY_STATUS_ATTRS),
                                        factory<RedundancyStatus>());
}

namespace SmbusClient {
Vex::VexType SmbusDir::_fwkType("SmbusClient::SmbusDir", {"sysname", "clientBaseName"}, factory<SmbusDir>());
}

namespace Kel {

// requestBytes is indexed by RequestIndex rather than scalar, so it is named separately ahead of
// the macro's scalar attributes.
Vex::VexType Request::_fwkType("Kel::Request", {"requestBytes", KEL_REQUEST_SCALAR_ATTRS(VEX_ATTR_NAME_ENTRY)},
                               factory<Request>());
Vex::VexType Response::_fwkType("Kel::Response", {"responseBytes", KEL_RESPONSE_SCALAR_ATTRS(VEX_ATTR_NAME_ENTRY)},
                                factory<Response>());
Vex::VexType RequestDir::_fwkType("Kel::RequestDir", {"request"}, factory<RequestDir>());
Vex::VexType ResponseDir::_fwkType("Kel::ResponseDir", {"response"}, factory<ResponseDir>());

void Request::requestBytesIs(RequestIndex i, Vex::U8 v) {
  // Writing the byte that is already there is silent, so filling a buffer with unchanged content
  // causes no callbacks.
  if (requestBytes_[i.value()] == v) return;
  requestBytes_[i.value()] = v;
  // Observers get only the index and read the value back, so the byte has to be stored before they
  // are told.
  notify<NotifieeConst>(requestBytes_id, [i](NotifieeConst* n) { n->onRequestBytes(i); });
}

void Response::responseBytesIs(RequestIndex i, Vex::U8 v) {
  // Same rule as for requests: only a byte that really changes is stored and announced, one
  // callback per index.
  if (responseBytes_[i.value()] == v) return;
  responseBytes_[i.value()] = v;
  notify<NotifieeConst>(responseBytes_id, [i](NotifieeConst* n) { n->onResponseBytes(i); });
}

RequestDir::~RequestDir() { orphanEntries(this, entries_); }
ResponseDir::~ResponseDir() { orphanEntries(this, entries_); }

Vex::Ptr<Request> RequestDir::request(const Vex::Name& name) const { return entry(entries_, name); }
Vex::Ptr<Request> RequestDir::requestIs(const Vex::Name& name) {
  return entryIs(this, entries_, name, [this](const Vex::Name& k) {
    notify<NotifieeConst>(request_id, [&](NotifieeConst* n) { n->onRequest(k); });
  });
}
// Files an existing request under its own name, replacing another request of that name. Null is
// ignored, and filing the same object again changes nothing and tells nobody.
void RequestDir::requestIs(const Vex::Ptr<Request>& request) {
  if (!request) return;
  const Vex::Name key = request->name();
  const auto* old = entries_.find(key);
  if (old && *old == request) return;
  // The replaced request is released from this parent before the insert, because old points into
  // the map and the insert may overwrite what it points at. A request that has moved to another
  // parent keeps it.
  if (old && (*old)->parent() == this) (*old)->parentIs(nullptr);
  entries_.insert(key, request);
  request->parentIs(this);
  notify<NotifieeConst>(request_id, [&](NotifieeConst* n) { n->onRequest(key); });
}

Vex::Ptr<Request> RequestDir::requestDel(const Vex::Name& name) {
  return entryDel(entries_, name, [this](const Vex::Name& k) {
    notify<NotifieeConst>(request_id, [&](NotifieeConst* n) { n->onRequest(k); });
  });
}

// Clears the directory with one onRequestvexImmediate call instead of an onRequest for each key;
// an empty directory stays silent.
void RequestDir::requestDelAll() {
  if (entries_.empty()) return;
  // The directory is empty before any entry is released or anyone told.
  auto gone = std::move(entries_);
  // A moved-from map has no guaranteed content, so it is set to empty explicitly.
  entries_ = {};
  // gone holds its references until the function returns, so entries that nobody else keeps are
  // destroyed only after the observers have run.
  orphanEntries(this, gone);
  notify<NotifieeConst>(request_id, [](NotifieeConst* n) { n->onRequestvexImmediate(); });
}

Vex::Ptr<Response> ResponseDir::response(const Vex::Name& name) const { return entry(entries_, name); }
Vex::Ptr<Response> ResponseDir::responseIs(const Vex::Name& name) {
  return entryIs(this, entries_, name, [this](const Vex::Name& k) {
    notify<NotifieeConst>(response_id, [&](NotifieeConst* n) { n->onResponse(k); });
  });
}
// The returned pointer may be the last reference; a caller that ignores it lets the response be
// destroyed.
Vex::Ptr<Response> ResponseDir::responseDel(const Vex::Name& name) {
  return entryDel(entries_, name, [this](const Vex::Name& k) {
    notify<NotifieeConst>(response_id, [&](NotifieeConst* n) { n->onResponse(k); });
  });
}

}  // namespace Kel

namespace Cell {
Vex::U32 cellId() { return theCellId; }
void cellIdIs(Vex::U32 id) { theCellId = id; }
// Cell 0 stands for the local cell. With the initial id 1, path("a", 0) gives "cell/1/a" and
// path("a", 2) gives "cell/2/a".
Vex::String8 path(const Vex::String8& p, Vex::U32 cell) {
  return Vex::format("cell/%u/%s", cell ? cell : theCellId, p.c_str());
}
}  // namespace Cell
