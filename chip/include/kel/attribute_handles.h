// The attribute handles a unit takes at load time: counted references to the
// type registry's attribute descriptors, held until exit and then released
// in the reverse of the order in which they were taken.
#pragma once

#include <span>
#include <vector>

#include "vex/type.h"

namespace Kel {

class AttributeHandles {
 public:
  AttributeHandles() = default;
  ~AttributeHandles() {
    while (!handles_.empty()) handles_.pop_back();
  }
  AttributeHandles(const AttributeHandles&) = delete;
  AttributeHandles& operator=(const AttributeHandles&) = delete;

  void take(const Vex::VexType& type, const char* attribute) {
    handles_.push_back(Vex::VexAttr::attr(&type, attribute));
  }
  void take(const Vex::VexType& type, std::span<const char* const> attributes) {
    for (const char* a : attributes) take(type, a);
  }

 private:
  std::vector<Vex::Ptr<Vex::VexAttr>> handles_;
};

}  // namespace Kel
