/*
 * Mounts typed entities at slash-separated paths for a Mounter. A MountGroup collects mounts until
 * doClose, which posts the work to the activity loop; EntityManager::complete then applies them in
 * order and reports one status to the mounter. entities_ holds what exists at a path and mounted_
 * records what was asked for, with its type and write access, so either can have an entry the
 * other lacks.
 */
#include "ledger/ledger.h"

#include <cctype>

#include "vex/activity.h"

namespace Ledger {

const char* text(MountStatus s) {
  switch (s) {
    case mountPending_: return "mountPending";
    case mountInvalidPath_: return "mountInvalidPath";
    case mountInvalidType_: return "mountInvalidType";
    case mountInvalidMode_: return "mountInvalidMode";
    case mountSuccess_: return "mountSuccess";
    case mountTypeMismatch_: return "mountTypeMismatch";
  }
  return "mountUnknown";
}

void MountGroup::doMount(const Mount& mount) {
  // Mounts added after the close are dropped, since the completion is already on its way.
  if (!closed_) mounts_.push_back(mount);
}

void MountGroup::doClose(bool wait, const Vex::String8& reason, double timeout) {
  if (closed_ || !manager_) return;
  closed_ = true;
  closeWait_ = wait;
  closeReason_ = reason;
  closeTimeout_ = timeout;
  // Both pointers keep group and manager alive until the loop runs. Posting also means the mounter
  // is not called back from inside doClose.
  Vex::Ptr<MountGroup> self(this);
  Vex::Ptr<EntityManager> manager(manager_);
  Vex::activityManager()->post([self, manager] { manager->complete(self.ptr()); });
}

bool EntityManager::validPath(const Vex::String8& path) {
  const std::string& p = path.str();
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = p.find('/', start);
    std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty parts are refused too: "a/b" passes, while "a//b" and "a/../b" fail.
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool EntityManager::validMode(const Vex::String8& mode) {
  // "r" or "w", then at most an "f", then at most an "i".
  const std::string& m = mode.str();
  if (m.empty() || (m[0] != 'r' && m[0] != 'w')) return false;
  std::size_t i = 1;
  if (i < m.size() && m[i] == 'f') ++i;
  if (i < m.size() && m[i] == 'i') ++i;
  // Leftover characters mean a wrong letter or order: "wfi" is used up, but "wif" stops at index 2
  // of 3.
  return i == m.size();
}

Vex::Ptr<MountGroup> EntityManager::getMountGroup(Mounter* mounter) {
  auto g = Vex::VFPtrInterface::allocate<MountGroup>(this, mounter);
  // The manager holds the group until complete() removes it, even if the caller lets go.
  groups_.push_back(g);
  return g;
}

Vex::Ptr<Vex::Entity> EntityManager::getEntity(const Vex::String8& path) const {
  auto m = mounted_.find(path);
  if (m == mounted_.end()) return Vex::Ptr<Vex::Entity>();
  auto it = entities_.find(path);
  // The platform may have placed an entity of another type since the mount.
  if (it == entities_.end() || it->second->fwkType() != m->second.type) return Vex::Ptr<Vex::Entity>();
  return it->second;
}

bool EntityManager::mounted(const Vex::String8& path) const { return mounted_.count(path) != 0; }

// A writable mount covers everything below it. With "a" mounted for writing, "a/b/c" is tried,
// then "a/b", then "a", which answers true. A read-only mount on the way does not end the search.
bool EntityManager::writable(const Vex::String8& path) const {
  std::string p = path.str();
  for (;;) {
    auto m = mounted_.find(Vex::String8(p));
    if (m != mounted_.end() && m->second.write) return true;
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return false;
    p.resize(slash);
  }
}

void EntityManager::entityIs(const Vex::String8& path, const Vex::Ptr<Vex::Entity>& entity) {
  if (entity)
    entities_[path] = entity;
  else
    entities_.erase(path);
}

// Only the entity goes; the mount record stays, so the path still counts as mounted.
Vex::Ptr<Vex::Entity> EntityManager::entityDel(const Vex::String8& path) {
  auto it = entities_.find(path);
  if (it == entities_.end()) return Vex::Ptr<Vex::Entity>();
  auto e = it->second;
  entities_.erase(it);
  return e;
}

// Forgotten by its groups rather than remembered by address: a new mounter
// at the same address must not hear the old mounter's groups.
void EntityManager::mounterGone(Mounter* mounter) {
  for (auto& g : groups_)
    if (g->mounter_ == mounter) g->mounter_ = nullptr;
}

MountStatus EntityManager::mount(const Mount& m) {
  if (!validPath(m.path)) return mountInvalidPath_;
  const Vex::VexType* type = Vex::VexType::type(m.typeName);
  if (!type) return mountInvalidType_;
  if (!validMode(m.mode)) return mountInvalidMode_;
  const bool write = m.mode.str()[0] == 'w';
  auto before = mounted_.find(m.path);
  // A path keeps the type of its first successful mount.
  if (before != mounted_.end() && before->second.type != type) return mountTypeMismatch_;
  auto existing = entities_.find(m.path);
  if (existing != entities_.end()) {
    if (existing->second->fwkType() != type) return mountTypeMismatch_;
  } else if (write) {
    // Only a write mount creates a missing entity. A read mount of an empty path succeeds, and
    // getEntity returns null until an entity is placed there.
    if (!type->mountable()) return mountInvalidType_;
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the name.
    auto leaf = m.path.str().substr(m.path.str().rfind('/') + 1);
    entities_[m.path] = type->newEntity(Vex::Name(leaf));
  }
  Mounted& made = mounted_.try_emplace(m.path, Mounted{type, false}).first->second;
  // Write access only accumulates: a later read mount does not take it away.
  made.write = made.write || write;
  return mountSuccess_;
}

void EntityManager::complete(MountGroup* group) {
  MountStatus status = mountSuccess_;
  for (const auto& m : group->mounts_) {
    status = mount(m);
    // The first failure ends the group, but mounts already made stay in place.
    if (status != mountSuccess_) break;
  }
  group->status_ = status;
  Mounter* mounter = group->mounter_;
  std::erase_if(groups_, [group](const Vex::Ptr<MountGroup>& g) { return g.ptr() == group; });
  // The mounter is null if it went away between the close and this call.
  if (!mounter) return;
  mounter->doMountsComplete(status, Vex::Ptr<EntityManager>(this));
}

}  // namespace Ledger

namespace AgentBase {

CAgent::~CAgent() {
  // Groups still waiting must not call back into a destroyed agent.
  if (entityManager_) entityManager_->mounterGone(this);
}

Vex::String8 CAgent::attributeString(Vex::AttributeId id) const {
  switch (id) {
    case entityManager_id: return "entityManager";
    case redundancyStatus_id: return "redundancyStatus";
    default: return Vex::format("attribute(%d)", id);
  }
}

}  // namespace AgentBase
