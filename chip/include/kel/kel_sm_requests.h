// The entries of the driver's request directory watchers: each holds one
// Kel::RequestDirSm under the name of the request directory it watches.
// A part of kel/kel_sm.h, which includes it after the class. Included on
// its own it brings in kel/kel_sm.h, which brings this part in at its place.
#pragma once

#include "kel/kel_sm.h"

#ifndef KEL_KEL_SM_REQUESTS_H
#define KEL_KEL_SM_REQUESTS_H

namespace Kel {

// When the entry goes, the watcher's notification is switched off; it is
// destroyed with its last reference.
class KelSm::VexRequestDirSm : public OwnedEntry<RequestDirSm> {
 public:
  explicit VexRequestDirSm(Vex::Ptr<RequestDirSm> watcher) { elementIs(std::move(watcher)); }
  ~VexRequestDirSm() override { requestDirSmDel(); }
  const Vex::Ptr<RequestDirSm>& requestDirSm() const { return element(); }
  Vex::Name key() const { return element()->name(); }
  Vex::Ptr<RequestDirSm> requestDirSmDel() {
    return elementDel([](RequestDirSm& w) { w.hasNotificationActiveIs(false); });
  }
};

}  // namespace Kel

#endif  // KEL_KEL_SM_REQUESTS_H
