// The state database: an in-memory store of entities by path, mount groups,
// and the completion call to the mounter.
//
// The store holds what the platform placed; its mounters see it only through
// the mounts made on this database (one per agent process, so its mounts are
// the agent's). `getEntity(path)` gives the entity at a path once a completed
// mount holds that path with the entity's type, and null otherwise: where
// nothing is mounted, where the path was mounted as another type, and before
// the group completes.
//
// Mount modes: a mount names one of "r" (read) or "w" (write), optionally
// followed by "f" (the writer's entities are delivered in full before the
// group completes) and "i" (instantiating: observers hear collection
// entries come and go). In this single-process database "f" and "i" need no
// further work and are accepted as given. A write mount creates the entity
// when the path holds none; a read mount of an empty path succeeds and leaves
// it empty. Anything else fails the group, and so does a path mounted again
// as another type. The mounts made before a failure stay made.
//
// Writing. A write mount of a path makes the mounter the writer of that path
// and of everything below it (`writable`). The entities' setters are plain
// members that know nothing of mounts, so the database does not stop a write
// made through a read mount; it keeps what each path was mounted for, and
// the platform shows it (the simulated platform's summary names every path
// its agent writes without a write mount).
#pragma once

#include <map>
#include <set>
#include <vector>

#include "redundancy/redundancy.h"
#include "vex/entity.h"

namespace Ledger {

enum MountStatus : Vex::U32 {
  mountPending_ = 0,
  mountInvalidPath_ = 1,
  mountInvalidType_ = 2,
  mountInvalidMode_ = 3,
  mountSuccess_ = 4,
  mountTypeMismatch_ = 5,
};
const char* text(MountStatus s);

struct Mount {
  Vex::String8 path;
  Vex::String8 typeName;
  Vex::String8 mode;
};

class EntityManager;

class Mounter {
 public:
  virtual ~Mounter() = default;
  virtual void doMountsComplete(MountStatus status, const Vex::Ptr<EntityManager>& entityManager) = 0;
};

class MountGroup : public Vex::PtrInterface {
 public:
  MountGroup(EntityManager* manager, Mounter* mounter) : manager_(manager), mounter_(mounter) {}
  void doMount(const Mount& mount);
  // Closes the group; the mounter hears the outcome from the loop.
  void doClose(bool wait, const Vex::String8& reason, double timeout);
  const std::vector<Mount>& mounts() const { return mounts_; }
  bool closed() const { return closed_; }
  MountStatus status() const { return status_; }
  // What the first doClose was given.
  bool closeWait() const { return closeWait_; }
  const Vex::String8& closeReason() const { return closeReason_; }
  double closeTimeout() const { return closeTimeout_; }

 private:
  friend class EntityManager;
  EntityManager* manager_;
  Mounter* mounter_;
  std::vector<Mount> mounts_;
  bool closed_ = false;
  bool closeWait_ = false;
  Vex::String8 closeReason_;
  double closeTimeout_ = 0.0;
  MountStatus status_ = mountPending_;
};

class EntityManager : public Vex::PtrInterface {
 public:
  explicit EntityManager(Vex::String8 sysname) : sysname_(std::move(sysname)) {}
  const Vex::String8& sysname() const { return sysname_; }

  Vex::Ptr<MountGroup> getMountGroup(Mounter* mounter);
  // The groups handed out and not yet completed, oldest first, for whoever
  // inspects the database.
  const std::vector<Vex::Ptr<MountGroup>>& mountGroups() const { return groups_; }
  // The entity at a path, once a completed mount holds the path with the
  // entity's type; null otherwise.
  Vex::Ptr<Vex::Entity> getEntity(const Vex::String8& path) const;
  // Whether a completed mount holds the path, in any mode.
  bool mounted(const Vex::String8& path) const;
  // Whether a completed write mount holds the path or a folder above it.
  bool writable(const Vex::String8& path) const;
  // The platform's side of the database: what the store holds, mounted or
  // not.
  void entityIs(const Vex::String8& path, const Vex::Ptr<Vex::Entity>& entity);
  Vex::Ptr<Vex::Entity> entityDel(const Vex::String8& path);
  const std::map<Vex::String8, Vex::Ptr<Vex::Entity>>& entities() const { return entities_; }
  // A mounter that goes away hears nothing more.
  void mounterGone(Mounter* mounter);

  static bool validPath(const Vex::String8& path);
  static bool validMode(const Vex::String8& mode);

 private:
  friend class MountGroup;
  MountStatus mount(const Mount& m);
  void complete(MountGroup* group);

  // What a path was mounted as: its type, and whether any mount of it wrote.
  struct Mounted {
    const Vex::VexType* type;
    bool write;
  };

  Vex::String8 sysname_;
  std::map<Vex::String8, Vex::Ptr<Vex::Entity>> entities_;
  std::map<Vex::String8, Mounted> mounted_;
  std::vector<Vex::Ptr<MountGroup>> groups_;
};

}  // namespace Ledger

namespace AgentBase {

// The base of every agent the host runs.
class CAgent : public Vex::Entity, public Ledger::Mounter {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<CAgent> {};
  enum AttrId : Vex::AttributeId { entityManager_id = 0, redundancyStatus_id, attrCount_ };

  explicit CAgent(Vex::Name name) : Entity(std::move(name)) {}
  ~CAgent() override;

  Vex::Ptr<Ledger::EntityManager> entityManager() const { return entityManager_; }
  void entityManagerIs(const Vex::Ptr<Ledger::EntityManager>& em) { entityManager_ = em; }
  Vex::Ptr<Redundancy::RedundancyStatus> redundancyStatus() const { return redundancyStatus_; }
  void redundancyStatusIs(const Vex::Ptr<Redundancy::RedundancyStatus>& r) { redundancyStatus_ = r; }

  virtual Vex::String8 attributeString(Vex::AttributeId id) const;
  void doMountsComplete(Ledger::MountStatus, const Vex::Ptr<Ledger::EntityManager>&) override {}
  virtual void doInit() {}

 private:
  Vex::Ptr<Ledger::EntityManager> entityManager_;
  Vex::Ptr<Redundancy::RedundancyStatus> redundancyStatus_;
};

}  // namespace AgentBase
