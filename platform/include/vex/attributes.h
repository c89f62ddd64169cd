// Helpers that generate an entity's scalar attributes from one list, so the
// accessor, the notifying setter, the observer's on-method and the
// attribute's id (its position in the list) cannot drift apart.
//
//   #define MY_ATTRS(X) X(bool, flag, Flag) X(Vex::U32, count, Count)
//   VEX_ATTR_IDS(MY_ATTRS)            inside the class: enum of ids
//   VEX_ATTR_MEMBERS(MY_ATTRS)        inside the class: storage and accessors
//   VEX_ATTR_ON_METHODS(MY_ATTRS)     inside NotifieeConst: empty on-methods
//   VEX_ATTR_NAMES(MY_ATTRS)          initializer of the type's attribute list
#pragma once

#define VEX_ATTR_ID_ENTRY(type, name, Cap) name##_id,
#define VEX_ATTR_IDS(LIST) \
  enum AttrId : ::Vex::AttributeId { LIST(VEX_ATTR_ID_ENTRY) attrCount_ };

#define VEX_ATTR_MEMBER_ENTRY(type, name, Cap)                                            \
 public:                                                                                  \
  type name() const { return name##_value_; }                                             \
  void name##Is(type v) {                                                                 \
    if (name##_value_ == v) return;                                                       \
    name##_value_ = v;                                                                    \
    this->template notify<NotifieeConst>(name##_id, [](NotifieeConst* n) { n->on##Cap(); }); \
  }                                                                                       \
                                                                                          \
 private:                                                                                 \
  type name##_value_{};
#define VEX_ATTR_MEMBERS(LIST) LIST(VEX_ATTR_MEMBER_ENTRY) public:

#define VEX_ATTR_ON_ENTRY(type, name, Cap) virtual void on##Cap() {}
#define VEX_ATTR_ON_METHODS(LIST) LIST(VEX_ATTR_ON_ENTRY)

#define VEX_ATTR_NAME_ENTRY(type, name, Cap) #name,
#define VEX_ATTR_NAMES(LIST) {LIST(VEX_ATTR_NAME_ENTRY)}

// A counter: the accessor and setter above plus name##Inc(), always by one.
#define VEX_COUNTER_INC_ENTRY(type, name, Cap) \
  void name##Inc(type by = 1) { name##Is(static_cast<type>(name() + by)); }
