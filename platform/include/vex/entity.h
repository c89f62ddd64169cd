// Entities: named, notifying framework objects that live in the state
// database's tree, and directories of named entities.
#pragma once

#include "vex/collections.h"
#include "vex/notifiee.h"
#include "vex/type.h"
#include "vex/value.h"

namespace Vex {

// Typed observer base: the notifier is of type T (a notifier of another type
// leaves the observer without one).
template <class T>
class NotifieeConstOf : public PtrInterface::NotifieeConst {
 public:
  const T* notifier() const { return static_cast<const T*>(PtrInterface::NotifieeConst::notifier()); }
  using PtrInterface::NotifieeConst::notifierIs;
  void notifierIs(const Ptr<const T>& n) { notifierIs(Ptr<const PtrInterface>(n.ptr())); }
  void notifierIs(const Ptr<T>& n) { notifierIs(Ptr<const PtrInterface>(n.ptr())); }

 protected:
  static Ptr<const PtrInterface> typed(const Ptr<const PtrInterface>& n) {
    return Ptr<const PtrInterface>(dynamic_cast<const T*>(n.ptr()));
  }
  void baseNotifierIs(const Ptr<const PtrInterface>& n) { PtrInterface::NotifieeConst::baseNotifierIs(typed(n)); }

 public:
  void notifierIs(const Ptr<const PtrInterface>& n) override { PtrInterface::NotifieeConst::notifierIs(typed(n)); }
};

template <class T, class Const>
class NotifieeOf : public Const {
 public:
  T* notifier() const { return const_cast<T*>(Const::notifier()); }
};

class Entity : public PtrInterface {
 public:
  class NotifieeConst : public NotifieeConstOf<Entity> {};
  class Notifiee : public NotifieeOf<Entity, NotifieeConst> {};

  explicit Entity(Name name) : name_(std::move(name)) {}
  ~Entity() override;

  const Name& name() const { return name_; }
  Entity* parent() const { return parent_; }
  void parentIs(Entity* parent) { parent_ = parent; }

  NotifierList* vexNotifierList() const override { return &notifiees_; }

  // Process-wide singletons, found by type name.
  static bool singletonExists(const Name& typeName);
  static Ptr<Entity> singleton(const Name& typeName);
  static Ptr<Entity> singletonIs(const VexType& type);
  static void singletonDelAll();

 protected:
  template <class N, class F>
  void notify(AttributeId id, F&& call) const { notifiees_.notify<N>(id, std::forward<F>(call)); }

 private:
  Name name_;
  Entity* parent_ = nullptr;
  mutable NotifierList notifiees_;
};

// A directory of named entities (collection entityPtr). It tells its
// observers of entries added and removed, by name.
class Dir : public Entity {
 public:
  static VexType _fwkType;
  const VexType* fwkType() const override { return &_fwkType; }

  class NotifieeConst : public NotifieeConstOf<Dir> {
   public:
    static constexpr AttributeId entityPtr_id = 0;
    virtual void onEntityPtr(const Name&) {}
    virtual void onEntityPtr() {}
  };
  class Notifiee : public NotifieeOf<Dir, NotifieeConst> {};

  explicit Dir(Name name) : Entity(std::move(name)) {}
  ~Dir() override;

  Ptr<Entity> entityPtr(const Name& name) const;
  std::size_t entityPtrCount() const { return entities_.size(); }
  // Adds or replaces an entry; the entry's parent becomes this directory.
  void entityPtrIs(const Ptr<Entity>& entity);
  Ptr<Entity> entityPtrDel(const Name& name);
  const HashMap<Name, Ptr<Entity>>& entities() const { return entities_; }

 private:
  HashMap<Name, Ptr<Entity>> entities_;
};

// The text form of a reference to an entity: its type and quoted name
// ("Kel::RequestDir('dirA')"), "None" for no entity.
String8 valueToStrep(const Entity* entity);

}  // namespace Vex
