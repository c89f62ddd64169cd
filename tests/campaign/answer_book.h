// The campaign's book of client requests: every requestId a client writes,
// which chips owe it an answer, what excuses them, and every answer read.
// Checks each answer as it is read (the bytes are a chip's answer to the
// request of that id, the id is one posted for that very request, and no
// chip answers one id twice) and, whenever a chip's driver is at rest,
// that the chip owes nothing.
//
// A chip owes an answer to each request posted while it served the
// request's directory (its driver there, authM not refused, the supervisor
// not on standby). It is excused when its command for the request failed
// (a fault hit it), when the request or its directory went, when its
// service went off (standby, the chip removed, authM refused), or when the
// client wrote a new requestId over the request before it was answered; the
// new id is then owed in its place. An excused chip may still answer, once.
//
// Once, with one exception that two chips serving one directory bring: a
// chip's late answer to an id the client has since replaced is written all
// the same (only the request's name counts), and when the new id was
// answered before, its response is set back to the old id. A later scan of
// the directory (at the end of standby, or by a chip's new driver) then takes
// the request for unanswered and serves it again: each time its response is
// set back, each chip may answer the new id once more.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/simulated_chip.h"
#include "vex/base.h"

namespace Campaign {

// Why a chip was let off an answer it owed; `notServed`: no chip owed the
// request, as none served its directory when it was posted.
enum class Excuse : std::uint8_t {
  commandFailed, requestGone, standby, chipRemoved, authMRefused, superseded, notServed, count
};
const char* excuseName(Excuse e);

class AnswerBook {
 public:
  struct Chip {
    Vex::Name name;
    const Sim::SimulatedChip* chip;
  };
  // One flag per chip, in the order of the chips given to the book.
  using ChipSet = std::vector<bool>;

  // `answerBytes`: the length every answer has (the chips' authMBytes);
  // `closedFor`: how long, in seconds, a request stays in the book after it
  // was superseded or went (longer than any command can run, so that an
  // answer the command in service writes late is still recognised).
  AnswerBook(std::vector<Chip> chips, std::size_t answerBytes, double closedFor);

  std::uint32_t nextId() { return nextId_++; }

  // A client wrote requestId `id` on request `name` of directory `dir`.
  void posted(std::uint32_t id, const Vex::Name& dir, const Vex::Name& name, std::vector<Vex::U8> bytes,
              std::optional<Vex::U8> argument, ChipSet owing, double now);
  void requestGone(const Vex::Name& dir, const Vex::Name& name, double now);
  void directoryGone(const Vex::Name& dir, double now);
  // Every chip, or one, stopped serving.
  void serviceOff(Excuse why);
  void serviceOff(std::size_t chip, Excuse why);
  // A fault hit the chip's command for request `id`.
  void commandFailed(std::size_t chip, std::uint32_t id);

  // An answer a client read in response `name` of directory `dir`.
  void answered(const Vex::Name& dir, const Vex::Name& name, std::uint32_t id, const std::vector<Vex::U8>& answer);
  // The chip's driver is idle with its checks complete and nothing queued:
  // nothing it owes may be left unanswered.
  void atRest(std::size_t chip) const;
  // Forgets requests closed long enough ago.
  void prune(double now);

  // Figures.
  std::uint64_t posts() const { return posts_; }
  std::uint64_t answeredPosts() const { return answeredPosts_; }
  std::uint64_t answers(std::size_t chip) const { return answersByChip_[chip]; }
  std::uint64_t unanswered(Excuse why) const { return unansweredBy_[static_cast<std::size_t>(why)]; }
  std::size_t open() const { return requests_.size(); }
  // Responses set back to an older id by a late answer (see above).
  std::uint64_t setBacks() const { return setBacks_; }

 private:
  enum class Owed : std::uint8_t { nothing, owed, excused, answered };
  struct Posted {
    Vex::Name dir;
    Vex::Name name;
    std::vector<Vex::U8> bytes;
    std::optional<Vex::U8> argument;
    double at = 0;
    std::vector<Owed> owed;
    std::vector<std::uint32_t> answers;  // by chip
    std::uint32_t setBack = 0;           // answers to older ids written after this one's
    std::optional<Excuse> firstExcuse;
    std::optional<double> closedAt;
    bool answered = false;
  };
  using Key = std::pair<std::string, std::string>;

  void excuse(Posted& p, std::size_t chip, Excuse why);
  void excuseAll(Posted& p, Excuse why);
  void close(std::uint32_t id, Excuse why, double now);
  std::optional<std::size_t> answeringChip(const Posted& p, const std::vector<Vex::U8>& answer) const;

  std::vector<Chip> chips_;
  std::size_t answerBytes_;
  double closedFor_;
  std::uint32_t nextId_ = 1;
  std::unordered_map<std::uint32_t, Posted> requests_;
  std::map<Key, std::uint32_t> current_;  // the id each request holds now
  std::deque<std::pair<double, std::uint32_t>> closing_;  // in closing order
  std::uint64_t posts_ = 0;
  std::uint64_t answeredPosts_ = 0;
  std::uint64_t setBacks_ = 0;
  std::vector<std::uint64_t> answersByChip_;
  std::vector<std::uint64_t> unansweredBy_;
};

}  // namespace Campaign
