/*
 * Plays the campaign's clients against the request and response directories, drawing what they do
 * from the dice and telling the book of each change. An action alters the directories and reports
 * to the book; a post also asks owing_ which chips must answer it. Answers come back through the
 * answer watches, which copy them into inbox_ until collectAnswers() passes them on. A watch loses
 * an unflushed answer when it is destroyed, so a client is flushed before its directories are
 * dropped.
 */
#include "client_fleet.h"

#include <algorithm>
#include <optional>

namespace Campaign {

namespace {

// responseBytesLen of a response whose answer has been read: no answer is
// this long, so the next one always changes it.
constexpr Vex::U8 readMark = 0xFF;

// Request lengths: mostly short, now and then up to the full 64 bytes.
std::size_t drawLength(Dice& dice) {
  // Weights of 14, 5 and 1 give 0 to 8 bytes in 70% of the draws, 9 to 32 in 25% and 33 to 64 in
  // 5%. An empty request is thus a normal case.
  switch (dice.weighted({14, 5, 1})) {
    case 0: return dice.below(9);
    case 1: return 9 + dice.below(24);
    default: return 33 + dice.below(32);
  }
}

// The request names are r0, r1 and so on: the first one not in use.
Vex::Name freeName(const std::vector<Vex::Name>& names) {
  for (std::size_t i = 0;; ++i) {
    const Vex::Name name("r" + std::to_string(i));
    if (std::find(names.begin(), names.end(), name) == names.end()) return name;
  }
}

}  // namespace

// Watches one response: an answer is complete when its length is written
// (the bytes come first and the id right after), and its id is the one the
// response holds once the writer is done.
class ClientFleet::AnswerWatch : public Kel::Response::NotifieeConst {
 public:
  AnswerWatch(Vex::Ptr<Kel::Response> response, Vex::Name dir, std::vector<Read>& inbox)
      : response_(std::move(response)), dir_(std::move(dir)), inbox_(inbox) {
    response_->responseBytesLenIs(readMark);
    notifierIs(response_);
    isRegisteredNotifieeIs(true);
  }
  // Must not flush: inbox_ is declared after clients_ in the fleet, so at the fleet's end it is
  // destroyed before the watches are.
  ~AnswerWatch() override { isRegisteredNotifieeIs(false); }

  // Setting readMark at the end is itself a change of length; the early return keeps it from being
  // taken for an answer.
  void onResponseBytesLen() override {
    const Vex::U8 length = response_->responseBytesLen();
    if (length == readMark) return;
    flush();  // an answer before this one, under the id it left
    const auto& bytes = response_->responseBytes();
    pending_.assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(length, bytes.size()));
    hasPending_ = true;
    response_->responseBytesLenIs(readMark);
  }
  void onResponseId() override { flush(); }

  // Hands the answer read last, if any, to the inbox.
  void flush() {
    if (!hasPending_) return;
    // The id is read here and not when the bytes were copied, because the writer sets it after the
    // length.
    inbox_.push_back(Read{dir_, response_->name(), response_->responseId(), pending_});
    hasPending_ = false;
  }

 private:
  Vex::Ptr<Kel::Response> response_;
  Vex::Name dir_;
  std::vector<Read>& inbox_;
  std::vector<Vex::U8> pending_;
  bool hasPending_ = false;
};

const char* ClientFleet::actionName(Action a) {
  switch (a) {
    case Action::post: return "requests posted anew";
    case Action::replaceRequest: return "request objects filed over old ones";
    case Action::addRequest: return "requests added";
    case Action::removeRequest: return "requests removed";
    case Action::emptyDirectory: return "request directories emptied";
    case Action::addDirectories: return "client directories added";
    case Action::removeDirectories: return "client directories removed";
    case Action::replaceDirectories: return "client directories replaced";
    case Action::count: break;
  }
  return "?";
}

ClientFleet::ClientFleet(std::size_t clients, Vex::Ptr<Vex::Dir> requestParent, Vex::Ptr<Vex::Dir> responseParent,
                         AnswerBook& book, Owing owing)
    : requestParent_(std::move(requestParent)),
      responseParent_(std::move(responseParent)),
      book_(book),
      owing_(std::move(owing)),
      actions_(static_cast<std::size_t>(Action::count), 0) {
  for (std::size_t i = 0; i < clients; ++i) clients_.push_back(Client{Vex::Name("client" + std::to_string(i)), nullptr, {}});
}

ClientFleet::~ClientFleet() = default;

// Returns a copy, empty for a client without directories, so that callers can change the directory
// while they go through the names.
std::vector<Vex::Name> ClientFleet::requestNames(const Client& c) const {
  std::vector<Vex::Name> names;
  if (c.dirs) c.dirs->requests->requests().forEach([&](const Vex::Name& n, const auto&) { names.push_back(n); });
  return names;
}

void ClientFleet::start(Dice& dice, double now) {
  for (Client& c : clients_) addDirectories(c, dice, now);
}

void ClientFleet::act(Dice& dice, double now) {
  Client& c = clients_[dice.below(clients_.size())];
  // The weights follow the order of Action and sum to 94, so a plain post comes up in 70 of 94
  // draws. addDirectories has weight 0: it is chosen only by the next line, for a client with
  // nothing filed.
  auto action = static_cast<Action>(dice.weighted({70, 8, 6, 5, 1, 0, 2, 2}));
  if (!c.dirs) action = Action::addDirectories;
  const std::vector<Vex::Name> names = requestNames(c);
  // With no request to pick, names[...] would index an empty vector, so an action on requests
  // becomes an addition. The other way round, a client that already has 4 requests posts instead
  // of adding.
  if (names.empty() && action != Action::removeDirectories && action != Action::replaceDirectories &&
      action != Action::addDirectories)
    action = Action::addRequest;
  if (action == Action::addRequest && names.size() >= requestsPerClient) action = Action::post;
  // Counted after the substitutions, so the figures show what was done and not what was drawn.
  ++actions_[static_cast<std::size_t>(action)];
  switch (action) {
    case Action::post:
    case Action::replaceRequest:
      post(c, names[dice.below(names.size())], dice, now, action == Action::replaceRequest);
      return;
    case Action::addRequest:
      addRequest(c, freeName(names), dice, now);
      return;
    case Action::removeRequest: {
      const Vex::Name name = names[dice.below(names.size())];
      c.dirs->requests->requestDel(name);
      book_.requestGone(c.name, name, now);
      return;
    }
    case Action::emptyDirectory:
      c.dirs->requests->requestDelAll();
      for (const Vex::Name& name : names) book_.requestGone(c.name, name, now);
      return;
    case Action::addDirectories:
      addDirectories(c, dice, now);
      return;
    case Action::removeDirectories:
      removeDirectories(c, now);
      return;
    case Action::replaceDirectories:
      // The new pair is filed over the old one, response directory first.
      flush(c);
      // drop() leaves the parents and filed_ alone; addDirectories() then overwrites the entries
      // under the same name.
      drop(c, now);
      addDirectories(c, dice, now);
      return;
    case Action::count:
      return;
  }
}

void ClientFleet::addDirectories(Client& c, Dice& dice, double now) {
  c.dirs = std::make_unique<TestSupport::ClientDirs>(c.name);
  c.dirs->placeIn(*requestParent_, *responseParent_);
  // Raw pointers for the driver checks to compare with, so this entry must be replaced or erased
  // whenever the directories are.
  filed_[c.name] = Filed{c.dirs->requests.ptr(), c.dirs->responses.ptr()};
  const std::size_t requests = 1 + dice.below(requestsPerClient);
  for (std::size_t i = 0; i < requests; ++i) addRequest(c, Vex::Name("r" + std::to_string(i)), dice, now);
}

void ClientFleet::removeDirectories(Client& c, double now) {
  // Flushed while the watches still exist. The answers wait in inbox_ past the drop, and the book
  // still knows their requests for a while after closing them.
  flush(c);
  requestParent_->entityPtrDel(c.name);
  responseParent_->entityPtrDel(c.name);
  drop(c, now);
  filed_.erase(c.name);
}

void ClientFleet::drop(Client& c, double now) {
  book_.directoryGone(c.name, now);
  c.watches.clear();
  c.dirs.reset();
}

void ClientFleet::addRequest(Client& c, const Vex::Name& name, Dice& dice, double now) {
  // The watch comes first, so that it is in place before a chip can answer.
  watch(c, name);
  post(c, name, dice, now, false);
}

void ClientFleet::watch(Client& c, const Vex::Name& name) {
  // A removed request leaves its response and watch behind, so late answers are still read. When
  // freeName() gives the name out again the old watch serves on; a second one would report each
  // answer twice.
  if (c.watches.count(name)) return;
  c.watches.emplace(name, Vex::VFPtrInterface::allocate<AnswerWatch>(c.dirs->responses->responseIs(name), c.name, inbox_));
}

void ClientFleet::post(Client& c, const Vex::Name& name, Dice& dice, double now, bool newObject) {
  std::vector<Vex::U8> bytes(drawLength(dice));
  for (Vex::U8& b : bytes) b = static_cast<Vex::U8>(dice.next());
  std::optional<Vex::U8> argument;
  if (dice.chance(0.5)) argument = static_cast<Vex::U8>(dice.next());
  const std::uint32_t id = book_.nextId();
  // Booked before the request is written, so the chips that owe an answer are those serving at
  // that moment.
  book_.posted(id, c.name, name, bytes, argument, owing_(), now);
  if (newObject) {
    // The new object gets its bytes, argument and id before it is filed, so a driver finds it
    // complete on arrival.
    auto request = Vex::VFPtrInterface::allocate<Kel::Request>(name);
    TestSupport::ClientDirs::fill(*request, bytes, argument);
    request->requestIdIs(id);
    c.dirs->requests->requestIs(request);
  } else {
    c.dirs->post(name, bytes, id, argument);
  }
}

void ClientFleet::fileAll(Dice& dice, double now) {
  for (Client& c : clients_)
    if (!c.dirs) addDirectories(c, dice, now);
}

void ClientFleet::repostAll(Dice& dice, double now) {
  for (Client& c : clients_)
    for (const Vex::Name& name : requestNames(c)) post(c, name, dice, now, false);
}

void ClientFleet::flush(Client& c) {
  for (auto& [name, w] : c.watches) w->flush();
}

void ClientFleet::collectAnswers() {
  // Catches an answer written under the id the response already held, for which no change of id
  // need have been notified.
  for (Client& c : clients_) flush(c);
  for (const Read& r : inbox_) book_.answered(r.dir, r.name, r.id, r.answer);
  inbox_.clear();
}


}  // namespace Campaign
