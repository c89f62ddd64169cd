// The type registry: one VexType node per framework type, named at load time,
// with its attributes in declaration order. An attribute's id is its position
// and is what notifications carry. A type may also know how to make an
// entity, which lets the state database mount it by type name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "vex/ptr.h"

namespace Vex {

class Entity;
class VexType;

class VexAttr : public PtrInterface {
 public:
  VexAttr(const VexType* type, Name name, AttributeId id) : type_(type), name_(std::move(name)), id_(id) {}
  const VexType* type() const { return type_; }
  const Name& name() const { return name_; }
  AttributeId id() const { return id_; }

  // The attribute of that name on the type, registered on first request.
  static Ptr<VexAttr> attr(const VexType* type, const Name& name);

 private:
  const VexType* type_;
  Name name_;
  AttributeId id_;
};

class VexType {
 public:
  using Factory = std::function<Ptr<Entity>(const Name&)>;

  // `name` is the node's name until typeNodeIs names it otherwise.
  explicit VexType(const char* name, std::vector<const char*> attributes = {}, Factory factory = {});

  const Name& name() const { return name_; }
  // Names the type node and enters it in the registry under that name.
  static void typeNodeIs(VexType& type, const Name& name);
  static const VexType* type(const Name& name);

  AttributeId attributeId(const Name& attribute) const;  // -3 when unknown
  const Name* attributeName(AttributeId id) const;
  std::size_t attributeCount() const { return attrs_.size(); }
  Ptr<Entity> newEntity(const Name& name) const;
  bool mountable() const { return static_cast<bool>(factory_); }

 private:
  friend class VexAttr;
  Name name_;
  std::vector<Ptr<VexAttr>> attrs_;
  Factory factory_;
};

Name typeName(const VexType& type);

// The introspection registry: the schema each unit registers at load time.
class IntrospectionReactor {
 public:
  static void schemaIs(const VexType& type);
  static bool hasSchema(const Name& typeName);
};

}  // namespace Vex
