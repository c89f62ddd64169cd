// The agent host on the simulated platform: loads an agent library, starts it
// through its exported factory and runs the activity loop.
//
//   agent-host [--duration SECONDS] [--chip NAME]... [--cell N] LIBRARY
#include <dlfcn.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cell/cell.h"
#include "hardware/kel.h"
#include "kernel/kernel.h"
#include "ledger/ledger.h"
#include "mgmt/security.h"
#include "sim/simulated_chip.h"
#include "sim/simulated_kernel.h"
#include "vex/activity.h"

namespace {

// One chip behind one bus; each transaction's outcome reaches the request
// from the loop, never inside the call that started it.
class SimBus : public Hardware::Ilex {
 public:
  explicit SimBus(Vex::Name name) : Ilex(std::move(name)) {}
  Sim::SimulatedChip chip;
  void startTransaction(Hardware::IlexRequest& r) override {
    Sim::Transaction t = r.opcode() == Hardware::IlexOp::read_
                             ? chip.read(static_cast<Vex::U8>(r.address().reg()), static_cast<Vex::U8>(r.count()), Vex::now())
                             : chip.write(static_cast<Vex::U8>(r.address().reg()), r.writeByte(), Vex::now());
    if (t.outcome == Sim::Outcome::hang_) return;
    Vex::Ptr<Hardware::IlexRequest> req(&r);
    Vex::U64 gen = r.generation();
    Vex::activityManager()->post([req, gen, t] {
      req->completeWith(gen, static_cast<Vex::U32>(t.outcome), t.bytes.data(), static_cast<Vex::U32>(t.bytes.size()));
    });
  }
};

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) {
  stopRequested = 1;
  Vex::activityManager()->stopIs(true);
}

int usage(const char* why) {
  std::fprintf(stderr, "agent-host: %s\nusage: agent-host [--duration SECONDS] [--chip NAME]... [--cell N] LIBRARY\n", why);
  return 2;
}

bool parseDouble(const char* s, double& out) {
  const char* end = s + std::strlen(s);
  auto r = std::from_chars(s, end, out);
  return r.ec == std::errc() && r.ptr == end && out >= 0;
}

std::string mangledFactory(const std::string& qualified) {
  auto sep = qualified.find("::");
  if (sep == std::string::npos) return {};
  std::string ns = qualified.substr(0, sep), fn = qualified.substr(sep + 2);
  return "_ZN" + std::to_string(ns.size()) + ns + std::to_string(fn.size()) + fn + "EN3Vex4NameE";
}

}  // namespace

int main(int argc, char** argv) {
  double duration = 2.0;
  std::vector<std::string> chips;
  std::string library, factoryName = "Kel::agentFactory";
  unsigned cell = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* opt) -> const char* { return i + 1 < argc ? argv[++i] : (usage(opt), nullptr); };
    if (a == "--duration") {
      const char* v = value("--duration needs a value");
      if (!v || !parseDouble(v, duration)) return usage("bad --duration");
    } else if (a == "--chip") {
      const char* v = value("--chip needs a name");
      if (!v) return 2;
      chips.push_back(v);
    } else if (a == "--cell") {
      const char* v = value("--cell needs a number");
      double c = 0;
      if (!v || !parseDouble(v, c) || c < 1 || c > 64) return usage("bad --cell");
      cell = static_cast<unsigned>(c);
    } else if (a == "--factory") {
      const char* v = value("--factory needs a name");
      if (!v) return 2;
      factoryName = v;
    } else if (a == "--help") {
      return usage("runs an agent library on the simulated platform") == 2 ? 0 : 0;
    } else if (!a.empty() && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else {
      library = a;
    }
  }
  if (library.empty()) return usage("no library given");
  if (chips.empty()) chips.push_back("FixedSystem");
  Cell::cellIdIs(cell);

  Sim::SimulatedKernel kernel;
  Kernel::ScopedInterface kernelScope(kernel);

  auto em = Vex::VFPtrInterface::allocate<Ledger::EntityManager>("sim");
  auto configs = Vex::VFPtrInterface::allocate<Hardware::Kel::AllConfigDir>("all");
  auto statuses = Vex::VFPtrInterface::allocate<Hardware::Kel::AllStatusDir>("all");
  auto redundancy = Vex::VFPtrInterface::allocate<Redundancy::RedundancyStatus>("redundancyStatus");
  redundancy->modeIs(Redundancy::modeActive_);
  for (const auto& name : chips) {
    auto c = configs->kelConfigIs(name);
    auto bus = Vex::VFPtrInterface::allocate<SimBus>(name);
    c->ilexDescIs(Vex::VFPtrInterface::allocate<Hardware::IlexDesc>(name, bus));
    auto gpo = Vex::VFPtrInterface::allocate<Fru::Gpo>(name);
    Sim::SimulatedChip* chip = &bus->chip;
    gpo->impl()->onChange = [chip](bool held) { chip->resetAsserted(held); };
    c->resetIs(gpo);
    c->rngBytesIs(32);
    c->m2InfoBytesIs(32);
    c->authMBytesIs(32);
    c->maxResponseSizeIs(64);
    c->maxRngVerifyFailIs(3);
    c->maxConsecutiveResetsIs(3);
    c->maxInitialConsecutiveResetsIs(3);
    c->resetWaitIs(0.5);
    c->cmdCompletionPollIs(1000);
    c->cmdTimeoutIs(1.0);
    statuses->kelStatusIs(name)->dedicatedSmbusIs(true);
  }
  em->entityIs("hardware/kel/config", Vex::VFPtrInterface::allocate<Vex::Dir>("config"));
  em->entityIs("hardware/kel/config/all", configs);
  em->entityIs(Cell::path("hardware/kel/status/all", 0), statuses);
  em->entityIs("mgmt/security/config", Vex::VFPtrInterface::allocate<Mgmt::Security::Config>("config"));
  auto security = Vex::VFPtrInterface::allocate<Mgmt::Security::Status>("status");
  em->entityIs(Cell::path("mgmt/security/status", 0), security);
  em->entityIs("hardware/kel/request", Vex::VFPtrInterface::allocate<Vex::Dir>("request"));
  em->entityIs("hardware/kel/response", Vex::VFPtrInterface::allocate<Vex::Dir>("response"));

  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "agent-host: cannot load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  // The factory returns a counted reference to its agent; a counted
  // reference to any agent has the layout of one to the agent base.
  using Factory = Vex::Ptr<AgentBase::CAgent> (*)(Vex::Name);
  std::string symbol = mangledFactory(factoryName);
  auto factory = symbol.empty() ? nullptr : reinterpret_cast<Factory>(dlsym(handle, symbol.c_str()));
  if (!factory) {
    std::fprintf(stderr, "agent-host: %s has no factory %s\n", library.c_str(), factoryName.c_str());
    dlclose(handle);
    return 1;
  }
  int rc = 0;
  {
    Vex::Ptr<AgentBase::CAgent> agent;
    try {
      agent = factory("Kel");
      if (!agent) throw Vex::RangeException("null ValidPtr");
      agent->entityManagerIs(em);
      agent->redundancyStatusIs(redundancy);
      struct sigaction sa {};
      sa.sa_handler = onSignal;
      sigaction(SIGINT, &sa, nullptr);
      sigaction(SIGTERM, &sa, nullptr);
      agent->doInit();
      std::printf("agent-host: running %s for %.1f s on %zu simulated chip(s)\n", library.c_str(), duration,
                  chips.size());
      Vex::activityManager()->run(duration);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "agent-host: agent failed to start: %s\n", e.what());
      rc = 1;
    }
    agent = nullptr;
  }
  for (const auto& name : chips) {
    auto s = statuses->kelStatus(name);
    std::printf("chip %s: checksComplete=%d rngCapable=%d authMCapable=%d totalChipResets=%u cmdSuccess=%u cmdFails=%u\n",
                name.c_str(), s->checksComplete(), s->rngCapable(), s->authMCapable(), s->totalChipResets(),
                s->cmdSuccess(), s->cmdFails());
  }
  std::printf("mgmt security: version='%s' hardwareEntropySupported=%d enabled=%d\n",
              security->securityChipVersion().c_str(), security->entropySourceHardwareSupported(),
              security->entropySourceHardwareEnabled());
  std::fflush(stdout);
  dlclose(handle);
  return rc;
}
