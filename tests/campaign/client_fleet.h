// The campaign's clients of the authM service. Each owns a request directory
// and the response directory of the same name, holds up to a few requests
// in it, and at random posts a request anew (bytes, length, argument, then
// a new requestId), files a new request object over an old one, adds and
// removes requests, empties its directory, and removes, re-adds or replaces
// both directories, whether or not calls for them wait or run.
//
// A client makes each response entry itself and watches it. Its answer
// watch marks a response as read by setting responseBytesLen to a value no
// answer has, so that every answer the driver writes shows as a change, a
// second one under the same id included; answers are handed to the book
// after each step, outside the notifications that bring them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "answer_book.h"
#include "client_dirs.h"
#include "dice.h"
#include "vex/entity.h"

namespace Campaign {

class ClientFleet {
 public:
  // The chips that owe an answer to a request posted now.
  using Owing = std::function<AnswerBook::ChipSet()>;

  enum class Action : std::uint8_t {
    post, replaceRequest, addRequest, removeRequest, emptyDirectory, addDirectories, removeDirectories,
    replaceDirectories, count
  };
  static const char* actionName(Action a);

  static constexpr std::size_t requestsPerClient = 4;

  ClientFleet(std::size_t clients, Vex::Ptr<Vex::Dir> requestParent, Vex::Ptr<Vex::Dir> responseParent,
              AnswerBook& book, Owing owing);
  ~ClientFleet();
  ClientFleet(const ClientFleet&) = delete;
  ClientFleet& operator=(const ClientFleet&) = delete;

  // Every client files its directories with a request or two, posted.
  void start(Dice& dice, double now);
  // One client does one thing.
  void act(Dice& dice, double now);
  // Every client not filed files its directories.
  void fileAll(Dice& dice, double now);
  // Every request there is posted anew.
  void repostAll(Dice& dice, double now);
  // After every step: the answers read meanwhile go to the book.
  void collectAnswers();

  // The client directories filed now, by name: request and response directory.
  struct Filed {
    const Kel::RequestDir* requests;
    const Kel::ResponseDir* responses;
  };
  const std::map<Vex::Name, Filed>& filed() const { return filed_; }
  std::size_t maxRequests() const { return clients_.size() * requestsPerClient; }
  std::uint64_t actions(Action a) const { return actions_[static_cast<std::size_t>(a)]; }

 private:
  class AnswerWatch;
  struct Read {
    Vex::Name dir;
    Vex::Name name;
    std::uint32_t id;
    std::vector<Vex::U8> answer;
  };
  struct Client {
    Vex::Name name;
    std::unique_ptr<TestSupport::ClientDirs> dirs;  // none while not filed
    std::map<Vex::Name, Vex::Ptr<AnswerWatch>> watches;
  };

  void addDirectories(Client& c, Dice& dice, double now);
  void removeDirectories(Client& c, double now);
  // Lets go of the client's directories: the book closes their requests and
  // the answer watches go. The answers read so far must be flushed first.
  void drop(Client& c, double now);
  void addRequest(Client& c, const Vex::Name& name, Dice& dice, double now);
  void post(Client& c, const Vex::Name& name, Dice& dice, double now, bool newObject);
  void watch(Client& c, const Vex::Name& name);
  void flush(Client& c);
  std::vector<Vex::Name> requestNames(const Client& c) const;

  Vex::Ptr<Vex::Dir> requestParent_;
  Vex::Ptr<Vex::Dir> responseParent_;
  AnswerBook& book_;
  Owing owing_;
  std::vector<Client> clients_;
  std::vector<Read> inbox_;
  std::map<Vex::Name, Filed> filed_;
  std::vector<std::uint64_t> actions_;
};

}  // namespace Campaign
