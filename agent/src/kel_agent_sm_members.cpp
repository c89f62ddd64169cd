// The discovery machine's generated-style members: its seven inputs held
// through their slots, the cascades to them, and its two owned collections.
#include "kel/kel_agent_sm.h"

namespace Kel {

// ---- Inputs ----

// The machine has no observers of its own attributes: the setters and
// removers tell nobody.
#define KEL_AGENT_SM_INPUT_DEF(attr, Cap, T)                                                                \
  Vex::Ptr<KelAgentSm::Vex##Cap> KelAgentSm::new##Cap(const Vex::Ptr<const Vex::PtrInterface>& notifier) { \
    return decltype(attr##_)::create(this, vexFwkActivity_, notifier);                                      \
  }                                                                                                         \
  void KelAgentSm::attr##Is(const Vex::Ptr<T>& entity) {                                                    \
    attr##_.set(                                                                                            \
        this, entity, [this](const auto& n) { return new##Cap(n); }, [] {});                                \
  }                                                                                                         \
  Vex::Ptr<T> KelAgentSm::attr##Del() { return attr##_.del([] {}); }
// Each input in the list gets three members here. The setter hands its slot newCap as the way to
// make a watcher, and create takes vexFwkActivity_ as it stands at that moment.
KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_INPUT_DEF)
#undef KEL_AGENT_SM_INPUT_DEF

template <class F>
void KelAgentSm::forEachInput(F&& f) {
// The slots differ in type, so f must be generic, as the auto& lambdas below are. An input added
// to KEL_AGENT_SM_INPUTS joins every cascade with no further edit.
#define KEL_AGENT_SM_INPUT_VISIT(attr, Cap, T) f(attr##_);
  KEL_AGENT_SM_INPUTS(KEL_AGENT_SM_INPUT_VISIT)
#undef KEL_AGENT_SM_INPUT_VISIT
}

// ---- Cascades: they reach the watchers, never the drivers ----

void KelAgentSm::hasNotificationActiveIs(bool active) {
  if (active == notificationActive_) return;
  // Stored before the walk, so a nested call with the same value returns at the guard above.
  notificationActive_ = active;
  forEachInput([active](auto& slot) { slot.notificationActiveIs(active); });
}

void KelAgentSm::vexDoZombieReactors(bool zombie) {
  if (zombie == vexMarkedForDeletion()) return;
  // The slots go first and the machine's own mark is set last, the reverse of the two cascades
  // that store their value before walking.
  forEachInput([zombie](auto& slot) { slot.zombieIs(zombie); });
  vexMarkedForDeletionIs(zombie);
}

void KelAgentSm::detachWatchers() {
  // There is no guard here, so each call reaches every slot again.
  forEachInput([](auto& slot) { slot.detach(); });
}

void KelAgentSm::vexFwkActivityIs(const Vex::Ptr<Vex::ActivityConfig>& activity) {
  if (activity == vexFwkActivity_) return;
  // Watchers made later through newCap read this member, so it has to change along with the
  // existing ones, which the walk below updates.
  vexFwkActivity_ = activity;
  forEachInput([&activity](auto& slot) { slot.activityIs(activity); });
}

// ---- kelSm ----

Vex::Ptr<KelSm> KelAgentSm::kelSmIs(KEL_AGENT_SM_DRIVER_PARAMS) {
  // A name already held returns its existing driver, and the other arguments are ignored: a second
  // call with the same name and different inputs changes nothing.
  if (kelSm_.isMember(name)) return Vex::validPtr(kelSm_.element(name));
  return newKelSm(KEL_AGENT_SM_DRIVER_ARGS);
}

Vex::Ptr<KelSm> KelAgentSm::kelSmDel(const Vex::Name& name) {
  return kelSm_.del(name, [this](const Vex::Name& key) { kelSmNotify(key); });
}

Vex::Ptr<KelSm> KelAgentSm::newKelSm(KEL_AGENT_SM_DRIVER_PARAMS) {
  auto entry = Vex::VFPtrInterface::allocate<VexKelSm>();
  // The driver is built before the entry joins the collection, so kelSm_ is not handed an entry
  // still waiting for its driver. Whether the name is taken is checked in kelSmIs, not here.
  entry->kelSmIs(KEL_AGENT_SM_DRIVER_ARGS);
  return kelSm_.add(std::move(entry), [this](const Vex::Name& key) { kelSmNotify(key); });
}

// The driver is built, and its notification switched on, by the factory.
void KelAgentSm::VexKelSm::kelSmIs(KEL_AGENT_SM_DRIVER_PARAMS) {
  elementIs(kelSmFactory(KEL_AGENT_SM_DRIVER_ARGS));
}

Vex::Ptr<KelSm> KelAgentSm::kelSmDel(KelSmIterator& it) {
  // The iterator is passed on by non-const reference, so the removal can change the caller's own
  // iterator.
  return kelSm_.del(it, [this](const Vex::Name& key) { kelSmNotify(key); });
}

void KelAgentSm::kelSmDelAll() {
  kelSm_.delAll(this, [this](const Vex::Name& key) { kelSmNotify(key); });
}

// ---- kernelEntropyFd ----

Vex::Ptr<Vex::FileDescriptor> KelAgentSm::kernelEntropyFdIs(const Vex::Name& name) {
  // Same find-or-create rule as kelSmIs, but the name is the only input, so a repeated call has
  // nothing to ignore.
  if (kernelEntropyFd_.isMember(name)) return Vex::validPtr(kernelEntropyFd_.element(name));
  return newKernelEntropyFd(name);
}

Vex::Ptr<Vex::FileDescriptor> KelAgentSm::newKernelEntropyFd(const Vex::Name& name) {
  auto entry = Vex::VFPtrInterface::allocate<VexKernelEntropyFd>();
  entry->kernelEntropyFdIs(name);
  // The entry is moved away here, so its setup has to be finished before this line.
  return kernelEntropyFd_.add(std::move(entry), [this](const Vex::Name& key) { kernelEntropyFdNotify(key); });
}

Vex::Ptr<Vex::FileDescriptor> KelAgentSm::kernelEntropyFdDel(const Vex::Name& name) {
  return kernelEntropyFd_.del(name, [this](const Vex::Name& key) { kernelEntropyFdNotify(key); });
}

Vex::Ptr<Vex::FileDescriptor> KelAgentSm::kernelEntropyFdDel(KernelEntropyFdIterator& it) {
  return kernelEntropyFd_.del(it, [this](const Vex::Name& key) { kernelEntropyFdNotify(key); });
}

void KelAgentSm::kernelEntropyFdDelAll() {
  kernelEntropyFd_.delAll(this, [this](const Vex::Name& key) { kernelEntropyFdNotify(key); });
}

}  // namespace Kel
