// A minimal agent library for the host's tests. It writes one line per event
// to the file named by TEST_AGENT_LOG: its creation, doInit, the completion
// of its mounts, every chip status entry it hears come or go, and its
// release. TEST_AGENT_RAISE=TERM or INT makes it signal its own process once
// its mounts are complete; TEST_AGENT_THROW makes doMountsComplete throw.
// TEST_AGENT_TICK=SECONDS arms a timer, once the mounts are complete, that
// re-arms itself that many seconds on each time (0: at the same instant for
// ever); the number of ticks is written before the release.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "cell/cell.h"
#include "hardware/kel.h"
#include "ledger/ledger.h"
#include "vex/activity.h"

namespace TestAgent {

namespace {

void record(const std::string& line) {
  const Vex::String8 path = Vex::System::getenv("TEST_AGENT_LOG");
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string chipList(const Hardware::Kel::AllStatusDir* dir) {
  if (!dir) return "none";
  std::set<std::string> names;
  dir->kelStatuses().forEach([&](const Vex::Name& n, const auto&) { names.insert(n.str()); });
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// Hears chip status entries come and go, through the loop's deferred
// delivery when the loop asks for it, as a real agent's watcher does.
class StatusWatch : public Hardware::Kel::AllStatusDir::NotifieeConst {
 public:
  Vex::ActivitySm* actsm() const override { return Vex::activityManager()->defaultActivitySm(); }

  void onKelStatus(const Vex::Name& name) override {
    if (vexOnAttribute(0, name)) return;
    report(name);
  }

  void handleNotification(Vex::ActivityConfig*) override {
    const Vex::Name key = vexPendingKey();
    const Vex::U8 count = vexPendingKeyCount();
    vexPendingAttributeIs(Vex::noAttribute_);
    vexPendingKeyClear();
    if (count == 1) report(key);
  }

 private:
  void report(const Vex::Name& name) {
    auto* dir = notifier();
    auto status = dir ? dir->kelStatus(name) : Vex::Ptr<Hardware::Kel::KelStatus>();
    if (status)
      record("kelStatus " + name.str() + " added dedicatedSmbus=" + (status->dedicatedSmbus() ? "true" : "false"));
    else
      record("kelStatus " + name.str() + " removed");
  }
};

class Tick : public Vex::Clock::NotifieeConst {
 public:
  explicit Tick(double every) : every_(every) {}
  Vex::U64 ticks() const { return ticks_; }
  void onTime() override {
    ++ticks_;
    timeMinIs(Vex::now() + every_);
  }

 private:
  double every_;
  Vex::U64 ticks_ = 0;
};

}  // namespace

class Agent : public AgentBase::CAgent {
 public:
  explicit Agent(Vex::Name name) : CAgent(name) { record("created " + name.str()); }
  ~Agent() override {
    if (watch_) watch_->isRegisteredNotifieeIs(false);
    if (tick_) {
      tick_->isRegisteredNotifieeIs(false);
      record("ticked " + std::to_string(tick_->ticks()));
    }
    record("released");
  }

  void doInit() override {
    auto em = entityManager();
    auto redundancy = redundancyStatus();
    record("doInit name=" + name().str() + " sysname=" + (em ? em->sysname().str() : "none") +
           " redundancy=" + (redundancy ? std::to_string(redundancy->protocol()) + "/" + std::to_string(redundancy->mode()) : "none"));
    if (!em) return;
    auto group = em->getMountGroup(this);
    group->doMount({"hardware/kel/config/all", "Hardware::Kel::AllConfigDir", "r"});
    group->doMount({Cell::path("hardware/kel/status/all", 0), "Hardware::Kel::AllStatusDir", "ri"});
    group->doClose(false, "", 0.0);
  }

  void doMountsComplete(Ledger::MountStatus status, const Vex::Ptr<Ledger::EntityManager>& em) override {
    auto dir = Vex::ptr_cast<Hardware::Kel::AllStatusDir>(em->getEntity(Cell::path("hardware/kel/status/all", 0)));
    record(std::string("doMountsComplete status=") + Ledger::text(status) + " chips=" + chipList(dir.ptr()));
    if (dir) {
      watch_ = Vex::VFPtrInterface::allocate<StatusWatch>();
      watch_->notifierIs(dir);
      watch_->isRegisteredNotifieeIs(true);
    }
    const Vex::String8 every = Vex::System::getenv("TEST_AGENT_TICK");
    if (!every.empty()) {
      tick_ = Vex::VFPtrInterface::allocate<Tick>(std::strtod(every.c_str(), nullptr));
      tick_->timeMinIs(Vex::now());
      tick_->notifierIs(Vex::activityManager()->clock());
      tick_->isRegisteredNotifieeIs(true);
    }
    const Vex::String8 raise = Vex::System::getenv("TEST_AGENT_RAISE");
    if (raise == Vex::String8("TERM")) ::raise(SIGTERM);
    if (raise == Vex::String8("INT")) ::raise(SIGINT);
    if (!Vex::System::getenv("TEST_AGENT_THROW").empty()) throw Vex::RangeException("test agent gives up");
  }

 private:
  Vex::Ptr<StatusWatch> watch_;
  Vex::Ptr<Tick> tick_;
};

Vex::Ptr<Agent> agentFactory(Vex::Name name) { return Vex::VFPtrInterface::allocate<Agent>(name); }

Vex::Ptr<AgentBase::CAgent> nullFactory(Vex::Name) { return nullptr; }

Vex::Ptr<AgentBase::CAgent> throwingFactory(Vex::Name) { throw Vex::RangeException("test agent refuses"); }

// Factories of other shapes, so that the tests can check the host's symbol
// names against the compiler's.
namespace Nested {
Vex::Ptr<AgentBase::CAgent> agentFactory(Vex::Name name) { return TestAgent::agentFactory(name); }
}  // namespace Nested

}  // namespace TestAgent

namespace Vex {
Ptr<AgentBase::CAgent> testAgentFactory(Name name) { return TestAgent::agentFactory(name); }
}  // namespace Vex

Vex::Ptr<AgentBase::CAgent> testAgentFactory(Vex::Name name) { return TestAgent::agentFactory(name); }
