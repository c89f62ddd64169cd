#include "sim/simulated_client.h"

#include <algorithm>
#include <cmath>

namespace Sim {

// Posts the next request when the activity clock reaches its wake-up time.
class SimulatedClient::Timer : public Vex::Clock::NotifieeConst {
 public:
  explicit Timer(SimulatedClient* client) : client_(client) {
    notifierIs(Vex::activityManager()->clock());
    timeMinIs(Vex::infinity);
    isRegisteredNotifieeIs(true);
  }
  ~Timer() override { isRegisteredNotifieeIs(false); }
  void onTime() override { client_->post(); }

 private:
  SimulatedClient* client_;
};

// An observer the client holds, told of one change of one entity.
template <class Base>
class Hook : public Base {
 public:
  explicit Hook(SimulatedClient* client) : client_(client) {}
  ~Hook() override { this->isRegisteredNotifieeIs(false); }

 protected:
  SimulatedClient* client_;
};

// Reads each answer as its id is written.
class SimulatedClient::ResponseWatch : public Hook<Kel::Response::NotifieeConst> {
 public:
  using Hook::Hook;
  void onResponseId() override { client_->onResponseId(*notifier()); }
};

// The response entry is made by whoever answers first.
class SimulatedClient::ResponseDirWatch : public Hook<Kel::ResponseDir::NotifieeConst> {
 public:
  using Hook::Hook;
  void onResponse(const Vex::Name& name) override { client_->onResponseCreated(name); }
};

std::optional<double> ClientCounts::latency(double fraction) const {
  if (latencies.empty()) return std::nullopt;
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  const double rank = std::ceil(fraction * static_cast<double>(sorted.size()));
  const std::size_t at = rank < 1 ? 0 : std::min(sorted.size(), static_cast<std::size_t>(rank)) - 1;
  return sorted[at];
}

SimulatedClient::SimulatedClient(Vex::Name name, Vex::Ptr<Vex::Dir> requestParent, Vex::Ptr<Vex::Dir> responseParent,
                                 ClientSettings settings, Check check)
    : name_(std::move(name)),
      requestParent_(std::move(requestParent)),
      responseParent_(std::move(responseParent)),
      settings_(settings),
      check_(std::move(check)),
      requestDir_(Vex::VFPtrInterface::allocate<Kel::RequestDir>(name_)),
      responseDir_(Vex::VFPtrInterface::allocate<Kel::ResponseDir>(name_)),
      rng_(settings.seed) {
  timer_ = Vex::VFPtrInterface::allocate<Timer>(this);
  responseWatch_ = Vex::VFPtrInterface::allocate<ResponseWatch>(this);
  responseDirWatch_ = Vex::VFPtrInterface::allocate<ResponseDirWatch>(this);
  responseDirWatch_->notifierIs(responseDir_);
  responseDirWatch_->isRegisteredNotifieeIs(true);
}

SimulatedClient::~SimulatedClient() = default;

void SimulatedClient::start() {
  responseParent_->entityPtrIs(responseDir_);
  requestParent_->entityPtrIs(requestDir_);
  post();
}

void SimulatedClient::postLater(double at) { timer_->timeMinIs(at); }

void SimulatedClient::post() {
  if (posted_ >= settings_.requests) return;
  auto& gen = rng_;
  Posted p;
  p.at = Vex::now();
  const auto length = static_cast<std::size_t>(gen() % (Kel::RequestBytes().size() + 1));
  for (std::size_t i = 0; i < length; ++i) p.bytes.push_back(static_cast<U8>(gen()));
  if (gen() % 2) p.argument = static_cast<U8>(gen());

  Vex::Ptr<Kel::Request> request = requestDir_->requestIs(requestName);
  for (std::size_t i = 0; i < length; ++i) request->requestBytesIs(Kel::RequestIndex(i), p.bytes[i]);
  request->requestBytesLenIs(static_cast<U8>(length));
  request->argumentIs(p.argument.value_or(0));
  request->argumentValidIs(p.argument.has_value());
  request->cmdIs(Kel::authM_);
  const U32 id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;  // 0 is no id
  waiting_[id] = std::move(p);
  ++posted_;
  if (settings_.rate > 0 && posted_ < settings_.requests) postLater(Vex::now() + 1.0 / settings_.rate);
  // Last: this write submits the request.
  request->requestIdIs(id);
}

void SimulatedClient::onResponseCreated(const Vex::Name& name) {
  if (name != Vex::Name(requestName) || responseWatch_->notifier()) return;
  responseWatch_->notifierIs(responseDir_->response(name));
  responseWatch_->isRegisteredNotifieeIs(true);
}

void SimulatedClient::onResponseId(const Kel::Response& response) {
  const U32 id = response.responseId();
  auto it = waiting_.find(id);
  if (it == waiting_.end()) {
    // A late second answer to a request already settled is no news; an id
    // this client never posted is a wrong answer.
    if (id == 0 || id >= nextId_) ++wrong_;
    return;
  }
  const auto& all = response.responseBytes();
  const std::vector<U8> answer(all.begin(), all.begin() + std::min<std::size_t>(response.responseBytesLen(), all.size()));
  if (check_ && check_(it->second.bytes, it->second.argument, answer)) {
    ++answered_;
    latencies_.push_back(Vex::now() - it->second.at);
  } else {
    ++wrong_;
  }
  waiting_.erase(it);
  // The next one once this one is settled, from the loop rather than from
  // inside the writer of the answer.
  if (settings_.rate <= 0 && id + 1 == nextId_) postLater(Vex::now());
}

ClientCounts SimulatedClient::counts() const {
  ClientCounts c;
  c.posted = posted_;
  c.answered = answered_;
  c.wrong = wrong_;
  c.unanswered = static_cast<U32>(waiting_.size());
  c.latencies = latencies_;
  return c;
}

}  // namespace Sim
