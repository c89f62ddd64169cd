/*
 * Keeps a book of posted requests and checks each response against it. A post records which chips
 * owe an answer; an answer is matched to its request by id and to a chip by recomputing what each
 * chip would say. Closed requests stay in requests_ for a while so that late answers are still
 * recognised, whereas current_ holds only the open id for each directory and name. closing_ is a
 * queue in closing order, so callers must pass times that do not go backwards.
 */
#include "answer_book.h"

#include <algorithm>

#include "violation.h"

namespace Campaign {

namespace {

// Two lowercase digits a byte, high half first: 0x0A becomes 0a.
std::string hex(const std::vector<Vex::U8>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (Vex::U8 b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace

const char* excuseName(Excuse e) {
  switch (e) {
    case Excuse::commandFailed: return "its command failed";
    case Excuse::requestGone: return "the request or its directory went";
    case Excuse::standby: return "the supervisor went on standby";
    case Excuse::chipRemoved: return "the chip was removed";
    case Excuse::authMRefused: return "the chip refused authM";
    case Excuse::superseded: return "a new requestId was written over it";
    case Excuse::notServed: return "no chip served its directory";
    // Not a reason but the number of reasons, used to size unansweredBy_.
    case Excuse::count: break;
  }
  return "?";
}

// Sizes come from the member chips_, as the parameter has been moved from by then. chips_ must
// therefore stay declared before answersByChip_.
AnswerBook::AnswerBook(std::vector<Chip> chips, std::size_t answerBytes, double closedFor)
    : chips_(std::move(chips)),
      answerBytes_(answerBytes),
      closedFor_(closedFor),
      answersByChip_(chips_.size(), 0),
      unansweredBy_(static_cast<std::size_t>(Excuse::count), 0) {}

void AnswerBook::posted(std::uint32_t id, const Vex::Name& dir, const Vex::Name& name, std::vector<Vex::U8> bytes,
                        std::optional<Vex::U8> argument, ChipSet owing, double now) {
  const Key key{dir.str(), name.str()};
  // The old request must be closed before the new id is stored, because close() erases this key
  // from current_.
  if (auto old = current_.find(key); old != current_.end()) close(old->second, Excuse::superseded, now);
  Posted p;
  p.dir = dir;
  p.name = name;
  p.bytes = std::move(bytes);
  p.argument = argument;
  p.at = now;
  p.owed.assign(chips_.size(), Owed::nothing);
  p.answers.assign(chips_.size(), 0);
  // A chip beyond the end of owing owes nothing.
  for (std::size_t c = 0; c < chips_.size() && c < owing.size(); ++c)
    if (owing[c]) p.owed[c] = Owed::owed;
  // emplace keeps an existing entry, so an id must not be reused while its request is still in the
  // book.
  requests_.emplace(id, std::move(p));
  current_[key] = id;
  ++posts_;
}

void AnswerBook::excuse(Posted& p, std::size_t chip, Excuse why) {
  // Only an open debt can be excused; a chip that has answered or never owed keeps its state.
  if (p.owed[chip] != Owed::owed) return;
  p.owed[chip] = Owed::excused;
  if (!p.firstExcuse) p.firstExcuse = why;
}

void AnswerBook::excuseAll(Posted& p, Excuse why) {
  for (std::size_t c = 0; c < chips_.size(); ++c) excuse(p, c, why);
}

void AnswerBook::close(std::uint32_t id, Excuse why, double now) {
  auto it = requests_.find(id);
  // A second close changes nothing, so the first closing time and reason stand.
  if (it == requests_.end() || it->second.closedAt) return;
  excuseAll(it->second, why);
  // Reached when no chip owed an answer, since excuseAll() then had nothing to mark.
  if (!it->second.firstExcuse && !it->second.answered) it->second.firstExcuse = why;
  it->second.closedAt = now;
  current_.erase(Key{it->second.dir.str(), it->second.name.str()});
  closing_.emplace_back(now, id);
}

void AnswerBook::requestGone(const Vex::Name& dir, const Vex::Name& name, double now) {
  if (auto it = current_.find(Key{dir.str(), name.str()}); it != current_.end())
    close(it->second, Excuse::requestGone, now);
}

void AnswerBook::directoryGone(const Vex::Name& dir, double now) {
  // The ids are collected first because close() erases from current_, which would upset a loop
  // running over it.
  std::vector<std::uint32_t> ids;
  for (const auto& [key, id] : current_)
    if (key.first == dir.str()) ids.push_back(id);
  for (std::uint32_t id : ids) close(id, Excuse::requestGone, now);
}

void AnswerBook::serviceOff(Excuse why) {
  // Excuses without closing, so an answer that still arrives is accepted.
  for (auto& [id, p] : requests_) excuseAll(p, why);
}

void AnswerBook::serviceOff(std::size_t chip, Excuse why) {
  for (auto& [id, p] : requests_) excuse(p, chip, why);
}

void AnswerBook::commandFailed(std::size_t chip, std::uint32_t id) {
  if (auto it = requests_.find(id); it != requests_.end()) excuse(it->second, chip, Excuse::commandFailed);
}

std::optional<std::size_t> AnswerBook::answeringChip(const Posted& p, const std::vector<Vex::U8>& answer) const {
  for (std::size_t c = 0; c < chips_.size(); ++c) {
    // What the result read delivers: the chip's answer, then zeros.
    std::vector<Vex::U8> expected = chips_[c].chip->authAnswer(p.bytes, p.argument);
    // With answerBytes_ at 4, a two-byte answer gains two zeros and a six-byte one is cut to four.
    expected.resize(answerBytes_, 0);
    // The first match wins, so if two chips would give equal answers the lower index gets the
    // credit.
    if (expected == answer) return c;
  }
  return std::nullopt;
}

void AnswerBook::answered(const Vex::Name& dir, const Vex::Name& name, std::uint32_t id,
                          const std::vector<Vex::U8>& answer) {
  // The checks below rely on violated() not returning, since the code after each one uses what it
  // tested.
  auto it = requests_.find(id);
  if (it == requests_.end())
    violated("response ", dir, "/", name, " was answered with id ", id, ", which no client posted (or not lately)");
  Posted& p = it->second;
  if (p.dir != dir || p.name != name)
    violated("response ", dir, "/", name, " was answered with id ", id, ", which was posted for request ", p.dir, "/",
             p.name);
  const std::optional<std::size_t> chip = answeringChip(p, answer);
  if (!chip)
    violated("response ", dir, "/", name, " id ", id, " holds ", hex(answer),
             ", which is no chip's answer to the request posted with that id (", p.bytes.size(), " bytes",
             p.bytes.empty() ? "" : " " + hex(p.bytes), p.argument ? ", argument " + std::to_string(*p.argument) : ", no argument",
             ")");
  // One answer is allowed, plus one for each set-back. With setBack 0 the second answer is a
  // violation; with setBack 1 the second passes and the third fails.
  if (p.answers[*chip] > p.setBack)
    violated("chip ", chips_[*chip].name, " answered request ", dir, "/", name, " id ", id, " ", p.answers[*chip] + 1,
             " times; its response was set back to an older id ", p.setBack, " times");
  ++p.answers[*chip];
  p.owed[*chip] = Owed::answered;
  // A late answer to a replaced id sets back the response of the new one.
  if (auto now = current_.find(Key{dir.str(), name.str()}); now != current_.end() && now->second != id) {
    // The lookup cannot miss: prune() erases only closed requests, and close() has already taken
    // those out of current_.
    Posted& current = requests_.at(now->second);
    // If id 8 replaced id 7 and was answered, a late answer to 7 lets each chip answer 8 once
    // more. An unanswered 8 still has its first answer to come, so nothing is added.
    if (current.answered) {
      ++current.setBack;
      ++setBacks_;
    }
  }
  ++answersByChip_[*chip];
  // Counts requests, not answers, so it must run before the flag is set.
  if (!p.answered) ++answeredPosts_;
  p.answered = true;
}

// Call this only when the chip is idle, because any debt still open then counts as a violation.
void AnswerBook::atRest(std::size_t chip) const {
  for (const auto& [id, p] : requests_) {
    if (p.owed[chip] != Owed::owed) continue;
    violated("chip ", chips_[chip].name, " is idle with nothing queued but never answered request ", p.dir, "/", p.name,
             " id ", id, ", posted at ", p.at, " s while it served that directory");
  }
}

void AnswerBook::prune(double now) {
  // Stops at the first entry still within its time. With closedFor_ at 5, a request closed at 10
  // stays at 15 and goes at any later time.
  while (!closing_.empty() && closing_.front().first + closedFor_ < now) {
    const std::uint32_t id = closing_.front().second;
    closing_.pop_front();
    auto it = requests_.find(id);
    if (it == requests_.end()) continue;
    if (!it->second.answered) {
      // True when every chip is still at nothing. Such a request counts as notServed, whatever
      // reason closed it.
      const bool owedByNone = std::none_of(it->second.owed.begin(), it->second.owed.end(),
                                           [](Owed o) { return o != Owed::nothing; });
      const Excuse why = owedByNone ? Excuse::notServed : it->second.firstExcuse.value_or(Excuse::notServed);
      ++unansweredBy_[static_cast<std::size_t>(why)];
    }
    requests_.erase(it);
  }
}

}  // namespace Campaign
