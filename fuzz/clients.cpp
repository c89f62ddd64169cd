// Fuzzer: clients of the chip's request service doing what the input says.
// One driver serves authM on the simulated chip and bus, in virtual time,
// while three clients file, replace and remove their request and response
// directories (a request entry without its response directory, or an entry
// of the wrong type, among them), post requests with any command, any
// requestBytesLen up to 255, any bytes and any argument, rewrite requestId
// (the same value, a new one, 0), replace and remove requests, while calls
// wait and while their commands run. Standby comes and goes through the
// redundancy status, and the chip may reject authM.
//
// After every step: the queue's two collections hold the same calls; every
// response carries an id its request had, and then the chip's answer to
// bytes that request held under that id. Once the input is spent the driver
// must return to idle with nothing queued, and answer a new requestId of
// every request it still watches.
#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "client_dirs.h"
#include "driver_fuzzing.h"

namespace {

using Fuzz::check;
using TestSupport::make;
using Vex::U32;
using Vex::U8;

constexpr const char* dirNames[] = {"dirA", "dirB", "dirC"};
constexpr const char* requestNames[] = {"R", "S", "T"};
constexpr std::size_t clientCount = std::size(dirNames);
constexpr std::size_t requestCount = std::size(requestNames);

class Clients {
 public:
  explicit Clients(Fuzz::DriverRun& run) : run_(run), in_(run.in) {
    for (std::size_t c = 0; c < clientCount; ++c) {
      clients_.emplace_back(dirNames[c]);
      responseDirs_.emplace_back(c, clients_.back().responses);
    }
  }

  // One operation of the input; false when the turn budget ran out.
  bool step() {
    const std::size_t c = in_.ConsumeIntegralInRange<std::size_t>(0, clientCount - 1);
    const std::size_t q = in_.ConsumeIntegralInRange<std::size_t>(0, requestCount - 1);
    TestSupport::ClientDirs& client = clients_[c];
    Vex::Dir& requestParent = *run_.inputs.requests;
    Vex::Dir& responseParent = *run_.inputs.responses;
    switch (in_.ConsumeIntegralInRange<int>(0, 13)) {
      case 0: return run_.runFor(Fuzz::shortTime(in_));
      case 1: return run_.runFor(Fuzz::longTime(in_));
      case 2:  // the client's request directory, a new one, or an entry of another type
        switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
          case 0: requestParent.entityPtrIs(client.requests); break;
          case 1:
            client.requests = make<Kel::RequestDir>(dirNames[c]);
            requestParent.entityPtrIs(client.requests);
            break;
          default: requestParent.entityPtrIs(otherEntry<Kel::ResponseDir>(c)); break;
        }
        break;
      case 3:  // the same for the response directory
        switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
          case 0: responseParent.entityPtrIs(client.responses); break;
          case 1:
            client.responses = make<Kel::ResponseDir>(dirNames[c]);
            responseDirs_.emplace_back(c, client.responses);
            responseParent.entityPtrIs(client.responses);
            break;
          default: responseParent.entityPtrIs(otherEntry<Kel::RequestDir>(c)); break;
        }
        break;
      case 4: requestParent.entityPtrDel(dirNames[c]); break;
      case 5: responseParent.entityPtrDel(dirNames[c]); break;
      case 6: post(c, q); break;
      case 7:  // a new requestId, or the same, or 0, on the request as it stands
        if (Vex::Ptr<Kel::Request> r = client.requests->request(requestNames[q])) submit(c, q, *r);
        break;
      case 8:  // another request object under the name, filed whole
        {
          Vex::Ptr<Kel::Request> old = client.requests->request(requestNames[q]);
          auto r = make<Kel::Request>(requestNames[q]);
          if (old) r->requestIdIs(old->requestId());
          fill(*r);
          r->requestIdIs(nextId(*r));
          noted(c, q, *r);
          client.requests->requestIs(r);
        }
        break;
      case 9:
        if (in_.ConsumeBool()) {
          client.requests->requestDel(requestNames[q]);
        } else {
          client.requests->requestDelAll();
        }
        break;
      case 10: {  // standby, or not, as the redundancy status says
        const U32 protocol = in_.ConsumeBool() ? U32{Redundancy::protocolSso_} : in_.ConsumeIntegralInRange<U32>(0, 3);
        run_.inputs.redundancy->protocolIs(protocol);
        run_.inputs.redundancy->modeIs(in_.ConsumeIntegralInRange<U32>(0, 6));
        break;
      }
      case 11:
        run_.inputs.chip().invalidCommandIs(Sim::ChipCmd::authM, in_.ConsumeBool());
        break;
      case 12: run_.inputs.status->authMCapableIs(true); break;  // as the platform reports it again
      default: break;  // nothing
    }
    return true;
  }

  // The checks after every step.
  void look() const {
    const Kel::KelSm& sm = *run_.sm();
    check(sm.pendingCallsCount() == sm.pendingCallsDictCount(), "the queue's two collections hold different counts");
    for (auto it = sm.pendingCallsIteratorConst(); it.valid(); ++it) {
      check(sm.pendingCallsDict(it.element()->callbackArg()).ptr() == it.element().ptr(),
            "a waiting call missing from the queue's dictionary");
    }
    for (const auto& [c, dir] : responseDirs_) {
      dir->responses().forEach([&, c = c](const Vex::Name& name, const Vex::Ptr<Kel::Response>& r) {
        const std::optional<std::size_t> q = requestIndex(name);
        check(q.has_value(), "a response under a name no request had");
        const auto held = history_.find({c, *q});
        check(held != history_.end(), "a response for a request that never was");
        const auto answers = held->second.find(r->responseId());
        check(answers != held->second.end(), "a response carries an id its request never had");
        check(r->responseBytesLen() == answerLength(), "a response of another length than authMBytes");
        const std::vector<U8> bytes(r->responseBytes().begin(), r->responseBytes().begin() + answerLength());
        bool matches = false;
        for (const auto& a : answers->second) matches = matches || a == bytes;
        check(matches, "a response's bytes are not the chip's answer to any request held under its id");
      });
    }
  }

  // Once the input is spent: the chip takes authM, every request the driver
  // still watches and would send gets a new requestId, and each must be
  // answered with it. False when the turn budget ran out.
  bool touchEveryWatchedRequest() {
    run_.inputs.chip().invalidCommandIs(Sim::ChipCmd::authM, false);
    std::vector<std::pair<Vex::Ptr<Kel::Request>, Vex::Ptr<Kel::ResponseDir>>> touched;
    for (auto it = run_.sm()->requestDirSmIteratorConst(); it.valid(); ++it) {
      const Kel::RequestDirSm& watcher = *it.element();
      const std::size_t c = clientIndex(watcher.name());
      watcher.requestDir()->requests().forEach([&](const Vex::Name& name, const Vex::Ptr<Kel::Request>& r) {
        if (!answer(*r)) return;
        r->requestIdIs(++lastId_);
        noted(c, *requestIndex(name), *r);
        touched.emplace_back(r, Vex::Ptr<Kel::ResponseDir>(watcher.responseDir()));
      });
    }
    const bool budgetLeft = run_.settle();
    look();
    for (const auto& [request, responses] : touched) {
      Vex::Ptr<Kel::Response> r = responses->response(request->name());
      check(r && r->responseId() == request->requestId(), "a watched request left unanswered after its new requestId");
    }
    return budgetLeft;
  }

 private:
  template <class Other>
  Vex::Ptr<Vex::Entity> otherEntry(std::size_t c) {
    if (in_.ConsumeBool()) return make<Vex::Dir>(dirNames[c]);
    return make<Other>(dirNames[c]);
  }

  // Writes the request's fields from the input, requestId aside: some of
  // its bytes (the rest stay), any length, argument and command.
  void fill(Kel::Request& r) {
    const U8 len = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<U8>(0, Kel::KelSm::maxRequestBufferLen())
                                     : in_.ConsumeIntegral<U8>();
    const auto written =
        in_.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(len, Kel::KelSm::maxRequestBufferLen()));
    for (std::size_t i = 0; i < written; ++i) r.requestBytesIs(Kel::RequestIndex(i), in_.ConsumeIntegral<U8>());
    r.requestBytesLenIs(len);
    r.argumentIs(in_.ConsumeIntegral<U8>());
    r.argumentValidIs(in_.ConsumeBool());
    switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
      case 1: r.cmdIs(Kel::authM_); break;
      case 2: r.cmdIs(Kel::genRandomNumber_); break;
      default: r.cmdIs(static_cast<Kel::KelCmd>(in_.ConsumeIntegral<U32>())); break;
    }
  }

  void post(std::size_t c, std::size_t q) {
    Kel::RequestDir& dir = *clients_[c].requests;
    Vex::Ptr<Kel::Request> r = dir.request(requestNames[q]);
    if (!r) {
      r = dir.requestIs(requestNames[q]);
      noted(c, q, *r);
    }
    fill(*r);
    noted(c, q, *r);
    submit(c, q, *r);
  }

  // requestId last: the write that submits the request.
  void submit(std::size_t c, std::size_t q, Kel::Request& r) {
    r.requestIdIs(nextId(r));
    noted(c, q, r);
  }

  // The same id, a new one (never used before in this input), or 0.
  U32 nextId(const Kel::Request& r) {
    switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: return r.requestId();
      case 1: return ++lastId_;
      default: return 0;
    }
  }

  U8 answerLength() const { return static_cast<U8>(run_.inputs.config->authMBytes() & 0xFF); }

  // The chip's answer to the request as it stands, when the driver would
  // send it: authM with no more bytes than a request holds.
  std::optional<std::vector<U8>> answer(const Kel::Request& r) const {
    if (r.cmd() != Kel::authM_ || r.requestBytesLen() > Kel::KelSm::maxRequestBufferLen()) return std::nullopt;
    const std::vector<U8> bytes(r.requestBytes().begin(), r.requestBytes().begin() + r.requestBytesLen());
    return run_.inputs.expected(bytes, r.argumentValid() ? std::optional<U8>(r.argument()) : std::nullopt);
  }

  // What the request of that client and name holds now: the driver may read
  // it at any moment until the next write.
  void noted(std::size_t c, std::size_t q, const Kel::Request& r) {
    std::vector<std::vector<U8>>& answers = history_[{c, q}][r.requestId()];
    const std::optional<std::vector<U8>> a = answer(r);
    if (a && std::find(answers.begin(), answers.end(), *a) == answers.end()) answers.push_back(*a);
  }

  static std::optional<std::size_t> requestIndex(const Vex::Name& name) {
    for (std::size_t q = 0; q < requestCount; ++q)
      if (name == Vex::Name(requestNames[q])) return q;
    return std::nullopt;
  }
  static std::size_t clientIndex(const Vex::Name& name) {
    for (std::size_t c = 0; c < clientCount; ++c)
      if (name == Vex::Name(dirNames[c])) return c;
    check(false, "a watcher of a directory no client filed");
    return 0;
  }

  Fuzz::DriverRun& run_;
  FuzzedDataProvider& in_;
  std::vector<TestSupport::ClientDirs> clients_;
  // Every response directory of this input, by client: the driver may still
  // write into one the client has replaced.
  std::vector<std::pair<std::size_t, Vex::Ptr<Kel::ResponseDir>>> responseDirs_;
  // By client and request name, then by requestId: the chip's answers to
  // what the request held under that id (none when it held nothing the
  // driver sends).
  std::map<std::pair<std::size_t, std::size_t>, std::map<U32, std::vector<std::vector<U8>>>> history_;
  U32 lastId_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::DriverRun run(data, size, 200000);
  run.inputs.status->authMCapableIs(true);
  Clients clients(run);
  run.build();
  clients.look();
  while (run.in.remaining_bytes() > 0) {
    const bool budgetLeft = clients.step();
    clients.look();
    check(budgetLeft, "the loop never came to rest");
  }
  check(run.settle(), "the loop never came to rest");
  check(run.watch().settled() && run.sm()->agentState() == Kel::KelSm::idle_ && run.sm()->pendingCallsEmpty(),
        "the driver not idle with its queue empty once the input was spent");
  check(clients.touchEveryWatchedRequest(), "the loop never came to rest");
  return 0;
}
