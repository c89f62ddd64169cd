/*
 * Keeps a program-wide table from type name to type object: constructing a VexType fills it and
 * VexType::type reads it. A type also holds an ordered list of attributes in which an attribute's
 * position is its id, so lookup by id is a plain index. Schema names sit in a separate set.
 */
#include "vex/type.h"

#include <set>

#include "vex/entity.h"

namespace Vex {

namespace {
// A function-local static exists from its first use, so types constructed during static
// initialisation can register in any order.
std::map<Name, const VexType*>& registry() {
  static std::map<Name, const VexType*> r;
  return r;
}
std::set<Name>& schemas() {
  static std::set<Name> s;
  return s;
}
}  // namespace

VexType::VexType(const char* name, std::vector<const char*> attributes, Factory factory)
    : name_(name), factory_(std::move(factory)) {
  for (const char* a : attributes) VexAttr::attr(this, a);
  registry()[name_] = this;
}

void VexType::typeNodeIs(VexType& type, const Name& name) {
  auto& r = registry();
  auto it = r.find(type.name_);
  // Erases only an entry that still points at this type; a later type registered under the same
  // name stays.
  if (it != r.end() && it->second == &type) r.erase(it);
  type.name_ = name;
  r[name] = &type;
}

const VexType* VexType::type(const Name& name) {
  auto& r = registry();
  auto it = r.find(name);
  return it == r.end() ? nullptr : it->second;
}

AttributeId VexType::attributeId(const Name& attribute) const {
  for (const auto& a : attrs_)
    if (a->name() == attribute) return a->id();
  return noAttribute_;
}

const Name* VexType::attributeName(AttributeId id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= attrs_.size()) return nullptr;
  return &attrs_[static_cast<std::size_t>(id)]->name();
}

Ptr<Entity> VexType::newEntity(const Name& name) const {
  return factory_ ? factory_(name) : Ptr<Entity>();
}

Ptr<VexAttr> VexAttr::attr(const VexType* type, const Name& name) {
  auto* t = const_cast<VexType*>(type);
  for (const auto& a : t->attrs_)
    if (a->name() == name) return a;
  // The id is the current length, so the first attribute gets 0.
  auto a = VFPtrInterface::allocate<VexAttr>(type, name, static_cast<AttributeId>(t->attrs_.size()));
  t->attrs_.push_back(a);
  return a;
}

Name typeName(const VexType& type) { return type.name(); }

void IntrospectionReactor::schemaIs(const VexType& type) { schemas().insert(type.name()); }

bool IntrospectionReactor::hasSchema(const Name& typeName) { return schemas().count(typeName) != 0; }

}  // namespace Vex
