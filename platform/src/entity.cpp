/*
 * Keeps one singleton entity per type name and implements Dir, a directory of entities keyed by
 * their own names. singletonIs builds a missing singleton through its type, while singleton only
 * looks one up. Dir makes itself the parent of what it holds, drops that link on removal,
 * replacement or its own destruction, and tells observers just the key that changed.
 */
#include "vex/entity.h"

#include <map>

namespace Vex {

namespace {
std::map<Name, Ptr<Entity>>& singletons() {
  // Built on first use, so it is ready even when called during static initialization.
  static std::map<Name, Ptr<Entity>> s;
  return s;
}
}  // namespace

Entity::~Entity() {
  // Observers outlive us only as holders of a dangling notifier otherwise.
  notifiees_.clear();
}

bool Entity::singletonExists(const Name& typeName) { return singletons().count(typeName) != 0; }

Ptr<Entity> Entity::singleton(const Name& typeName) {
  auto& s = singletons();
  auto it = s.find(typeName);
  return it == s.end() ? Ptr<Entity>() : it->second;
}

Ptr<Entity> Entity::singletonIs(const VexType& type) {
  auto& s = singletons();
  auto it = s.find(type.name());
  if (it != s.end()) return it->second;
  Ptr<Entity> e = type.newEntity(type.name());
  // A null result is not stored, so a later call tries to build the entity again.
  if (e) s[type.name()] = e;
  return e;
}

void Entity::singletonDelAll() { singletons().clear(); }

VexType Dir::_fwkType("Vex::Dir", {"entityPtr"},
                      [](const Name& n) -> Ptr<Entity> { return VFPtrInterface::allocate<Dir>(n); });

Dir::~Dir() {
  entities_.forEach([this](const Name&, const Ptr<Entity>& e) {
    if (e->parent() == this) e->parentIs(nullptr);
  });
}

Ptr<Entity> Dir::entityPtr(const Name& name) const {
  const Ptr<Entity>* e = entities_.find(name);
  return e ? *e : Ptr<Entity>();
}

void Dir::entityPtrIs(const Ptr<Entity>& entity) {
  if (!entity) return;
  const Ptr<Entity>* old = entities_.find(entity->name());
  if (old && *old == entity) return;
  // A replaced entry is no longer ours.
  if (old && (*old)->parent() == this) (*old)->parentIs(nullptr);
  entities_.insert(entity->name(), entity);
  entity->parentIs(this);
  Name key = entity->name();
  notify<NotifieeConst>(NotifieeConst::entityPtr_id, [&](NotifieeConst* n) { n->onEntityPtr(key); });
}

Ptr<Entity> Dir::entityPtrDel(const Name& name) {
  auto old = entities_.erase(name);
  if (!old) return Ptr<Entity>();
  if ((*old)->parent() == this) (*old)->parentIs(nullptr);
  // Told after the erase: an observer looking the name up gets null and knows it was a removal.
  notify<NotifieeConst>(NotifieeConst::entityPtr_id, [&](NotifieeConst* n) { n->onEntityPtr(name); });
  return *old;
}

String8 valueToStrep(const Entity* entity) {
  if (!entity) return "None";
  const VexType* type = entity->fwkType();
  return String8(type ? type->name().str() : std::string("Vex::Entity")) + "(" + valueToStrep(entity->name().string()) +
         ")";
}

}  // namespace Vex
