/*
 * Follows a driver object from construction to destruction and then checks what the library
 * registers about its types. The driver tests build one from a set of inputs, read its attributes
 * and the notifier lists of what it watches, and end it by clean-up or by dropping the pointer.
 * Its observer copies driver state inside each callback, so the order of the clean-up steps is
 * visible and not just their outcome. The allocation tests replace the byte source that supplies
 * and takes back the response buffer. The module tests build no driver.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kel/kel_log.h"
#include "kel/kel_module.h"
#include "kel/kel_sm.h"
#include "driver_fixture.h"
#include "vex/memory.h"

namespace {

// Records what the driver tells its observers, in order.
class Recorder : public Kel::KelSm::NotifieeConst {
 public:
  std::vector<std::string> events;
  void* lastBuffer = nullptr;
  const Kel::KelSm* sm = nullptr;
  // The word is picked from the driver's state during the call, so sm must be set before the
  // observer is registered.
  void onInitialized() override { events.push_back(sm->initialized() ? "initialized" : "uninitialized"); }
  void onResponseBuffer() override {
    events.push_back(sm->responseBuffer() ? "buffer" : "no buffer");
    if (sm->responseBuffer()) lastBuffer = sm->responseBuffer();
  }
};

using TestSupport::DriverInputs;

TEST(KelSmObject, ConstructionAllocatesTheBufferAndSwitchesNotificationOn) {
  DriverInputs in;
  // Set to true first, so that the false expected below can only come from building the driver.
  in.status->checksCompleteIs(true);
  auto sm = in.build();
  EXPECT_TRUE(sm->hasNotificationActive());
  EXPECT_TRUE(sm->initialized());
  EXPECT_NE(sm->responseBuffer(), nullptr);
  EXPECT_FALSE(in.status->checksComplete());
  EXPECT_EQ(sm->config(), in.config.ptr());
  EXPECT_EQ(sm->agentState(), Kel::KelSm::init_) << "no reset output: nothing says the chip is there";
  EXPECT_EQ(sm->clockWatcher()->timeMin(), Vex::now() + 1.0) << "the presence test is retried";
  EXPECT_EQ(sm->requestBufferArray().changeCount(), 1u);
  EXPECT_EQ(sm->xid(), 0);
  EXPECT_EQ(sm->requestCmd(), Kel::m2Information_);
}

TEST(KelSmObject, DestructionMarksItselfUninitialisedBeforeReleasingTheBuffer) {
  DriverInputs in;
  auto sm = in.build();
  auto rec = Vex::VFPtrInterface::allocate<Recorder>();
  rec->sm = sm.ptr();
  rec->notifierIs(Vex::Ptr<const Vex::PtrInterface>(sm.ptr()));
  rec->isRegisteredNotifieeIs(true);
  EXPECT_EQ(sm->notifieeCount(), 1u);
  // Clean-up is called by hand while sm still holds the driver, so the recorder can read it from
  // within the callbacks.
  sm->doCleanup();
  EXPECT_EQ(rec->events, (std::vector<std::string>{"uninitialized", "no buffer"}));
  EXPECT_EQ(sm->responseBuffer(), nullptr);
  rec->isRegisteredNotifieeIs(false);
}

TEST(KelSmObject, DestroyedDriverLeavesNoWatcherInItsInputs) {
  DriverInputs in;
  auto sm = in.build();
  // These two pointers keep the request and its watcher alive past the driver, so both can be
  // inspected afterwards.
  Vex::Ptr<Hardware::IlexRequest> request(sm->smbusRequest());
  Vex::Ptr<Kel::KelSm::VexSmbusRequest> watcher(sm->smbusRequestWatcher());
  EXPECT_EQ(in.status->vexNotifierList()->count(), 1u);
  sm = nullptr;
  EXPECT_EQ(in.status->vexNotifierList()->count(), 0u);
  EXPECT_EQ(request->vexNotifierList()->count(), 0u);
  EXPECT_EQ(watcher->owner(), nullptr);
  EXPECT_TRUE(watcher->vexMarkedForDeletion());
  request->statusIs(3);  // a late completion reaches nobody
}

// Remembers whether every block given back was all zeros.
struct WipeCheck {
  // The byte source takes a plain function, so the results live in statics and carry over until a
  // test resets them.
  static inline int released = 0;
  static inline bool allZero = true;
  static void release(void* block, std::size_t bytes) {
    const auto* b = static_cast<const unsigned char*>(block);
    // One non-zero byte in any block turns allZero false, and later clean blocks cannot turn it
    // back.
    for (std::size_t i = 0; i < bytes; ++i) allZero = allZero && b[i] == 0;
    ++released;
    std::free(block);
  }
};

TEST(KelSmObject, ResponseBufferIsWipedBeforeItIsGivenBack) {
  DriverInputs in;
  const Vex::ByteSource previous = Vex::byteSourceIs({nullptr, &WipeCheck::release});
  auto sm = in.build();
  std::memset(sm->responseBuffer(), 0xA5, sm->responseBufferSize());  // an answer left in it
  in.config->maxResponseSizeIs(1000);  // the wipe must not follow the configuration
  // Reset only after the build, so blocks given back during construction do not count.
  WipeCheck::released = 0;
  WipeCheck::allZero = true;
  sm = nullptr;
  // The earlier source returns only after the driver is gone; sooner, the buffer's release would
  // bypass the check.
  Vex::byteSourceIs(previous);
  EXPECT_EQ(WipeCheck::released, 1);
  EXPECT_TRUE(WipeCheck::allZero);
}

// A configured size beyond what any result read can fill takes no more than
// a read can use: a size of 4 GiB is no 4 GiB block to take and wipe.
TEST(KelSmObject, TheResponseBufferTakesNoMoreThanAResultReadCanUse) {
  // The sizes sit around the limit: 256 stays 256, 257 becomes 256, and 0 stays 0.
  for (Vex::U32 size : {0u, 64u, 256u, 257u, 100000u, 0xFFFFFFFFu}) {
    DriverInputs in;
    in.config->maxResponseSizeIs(size);
    auto sm = in.build();
    EXPECT_EQ(sm->responseBufferSize(), std::min(size, 256u)) << size;
  }
}

TEST(KelSmObjectDeathTest, NoMemoryForTheResponseBufferEndsTheProcessWithAFatalError) {
  // Forked where it stands, the child dies with the parent's inputs, whose
  // simulated kernel the parent then removes: nothing is left in TMPDIR.
  GTEST_FLAG_SET(death_test_style, "fast");
  DriverInputs in;
  // The failing source is installed in the forked child, so the parent's source needs no
  // restoring.
  EXPECT_DEATH(
      {
        Vex::byteSourceIs({[](std::size_t) -> void* { return nullptr; }, nullptr});
        in.build();
      },
      "SECURITY_HW_ENTROPY_FATAL_ERROR .*Hardware entropy generation failed: Memory allocation failed: response buffer");
}

TEST(KelModule, LibraryCarriesTheTypeManifestAndRegisteredItsTypesAtLoad) {
  std::string manifest(Kel::typeManifest(), Kel::typeManifestSize());
  std::vector<std::string> names;
  // Names are separated by null characters: for "ab\0cd\0" the ends found are 2 and 5, and the
  // scan stops at 6, the size. Text without a terminator ends the loop and is not listed.
  for (std::size_t at = 0; at < manifest.size();) {
    std::size_t end = manifest.find('\0', at);
    if (end == std::string::npos) break;
    if (end > at) names.push_back(manifest.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Kel::KelAgentSm", "Kel::Agent", "Kel::KelSm::KelState", "Kel::KelSm::KelCmdState",
                       "Kel::KelSm::PendingCallsCompoundIndex", "Kel::KelSm::RequestIndex",
                       "Kel::KelSm::ResponseCallback", "Kel::RequestState", "Kel::DefferedCall", "Kel::RequestDirSm",
                       "Kel::SsoSm", "Kel::KelSm"}));
  EXPECT_EQ(manifest.back(), '\0');
  EXPECT_NE(manifest[manifest.size() - 2], '\0') << "nothing after the last name's terminator";
  // Addresses are compared: the lookup must give the very object the class holds, not an equal
  // one.
  EXPECT_EQ(Vex::VexType::type("Kel::KelSm"), &Kel::KelSm::_fwkType);
  EXPECT_EQ(Kel::KelSm::_fwkType.attributeId("doCall"), Kel::KelSm::doCall_id);
  EXPECT_EQ(Kel::KelSm::_fwkType.attributeId("initialized"), Kel::KelSm::initialized_id);
}

// The chip unit stands on its own: its ten types are registered, each with
// its schema and the attribute handles the registry lists for it.
TEST(KelModule, EveryTypeOfTheChipUnitHasItsNodeSchemaAndHandles) {
  const std::pair<const char*, std::size_t> types[] = {
      {"Kel::KelSm::KelState", 0},  {"Kel::KelSm::KelCmdState", 0},  {"Kel::KelSm::PendingCallsCompoundIndex", 0},
      {"Kel::KelSm::RequestIndex", 0}, {"Kel::KelSm::ResponseCallback", 0}, {"Kel::RequestState", 0},
      {"Kel::DefferedCall", 3},     {"Kel::RequestDirSm", 13},       {"Kel::SsoSm", 6},
      {"Kel::KelSm", 86}};
  for (const auto& [name, attributes] : types) {
    const Vex::VexType* type = Vex::VexType::type(name);
    // Stops the test here, because the next line dereferences the pointer.
    ASSERT_TRUE(type) << name;
    EXPECT_EQ(type->attributeCount(), attributes) << name;
    EXPECT_TRUE(Vex::IntrospectionReactor::hasSchema(name)) << name;
  }
  EXPECT_FALSE(Vex::VexType::type("Kel::Agent")) << "the agent unit is not part of the chip's tests";
}

}  // namespace
