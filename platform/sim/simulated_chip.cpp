/*
 * Models a register-driven chip without waiting for anything: each transaction is answered at once
 * with an outcome, bytes and a duration, and the caller passes in the time and acts on the
 * duration. Writes fill the id, argument, length and request registers, and a write to the command
 * register then works out the whole result and stores it with a finish time. Reads compare their
 * own time with that finish time to decide what to show. The fields a command uses must therefore
 * be written before the command register. One fault queue serves both transactions and commands,
 * strictly from its front.
 */
#include "sim/simulated_chip.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Sim {

namespace {

// Stands in for a configured rate that is not finite or not positive. One bit then takes 10
// microseconds.
constexpr double kDefaultSmbusHz = 100000.0;

// Bits on the wire, counting start, stop and the acknowledge bit of every
// byte: S addr+W A reg A data A P.
constexpr double kWriteBits = 1 + 9 + 9 + 9 + 1;
// S addr+W A reg A Sr addr+R A, then 9 bits per data byte, then P.
constexpr double kReadBits = 1 + 9 + 9 + 1 + 9 + 1;
constexpr double kBitsPerByte = 9;
// S addr NACK P: the chip does not acknowledge its address.
constexpr double kNackBits = 1 + 9 + 1;

// splitmix64: a small, well-mixed generator step. The chip's random bytes
// and keyed answers only have to be deterministic and look varied; none of
// this is meant to be cryptographically strong.
U64 mix(U64& state) {
  // The increment is odd, so the state runs through all 2^64 values before repeating and a seed of
  // zero works too. The state is the caller's and moves on with each call.
  state += 0x9E3779B97F4A7C15ull;
  U64 z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// FNV-1a, 64 bits.
struct Fnv {
  U64 h = 0xCBF29CE484222325ull;
  void add(U8 b) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  void add(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) add(static_cast<U8>(data[i]));
  }
};

// Splits the one fault queue between its two takers: these kinds hit a single bus transaction, the
// others a command as it starts. A front fault of one sort holds back those of the other sort
// behind it.
bool isTransactionFault(FaultKind k) {
  return k == FaultKind::transactionFails_ || k == FaultKind::transactionAborts_ ||
         k == FaultKind::transactionHangs_;
}

// A code added here also needs a case in startCommand; without one it would end with status ok and
// an empty result, which reads as zeros.
bool knownCommand(U8 code) {
  return code == ChipCmd::versionInfo || code == ChipCmd::genRandomNumber || code == ChipCmd::authM;
}

// NaN, infinity and negative values all become zero, so an infinite execution time means a command
// that finishes at once, not one that never does.
double nonNegative(double seconds) {
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

// A filter left empty matches anything; those that are set must all match, as takeTransactionFault
// checks them.
Fault transactionFault(FaultKind kind, std::optional<U8> reg, std::optional<Direction> dir,
                       std::optional<U8> command) {
  Fault f;
  f.kind = kind;
  f.reg = reg;
  f.direction = dir;
  f.command = command;
  return f;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, Outcome o) {
  switch (o) {
    case Outcome::hang_: return os << "hang";
    case Outcome::failed_: return os << "failed";
    case Outcome::completed_: return os << "completed";
    case Outcome::aborted_: return os << "aborted";
  }
  return os << "Outcome(" << static_cast<int>(o) << ")";
}

std::ostream& operator<<(std::ostream& os, Direction d) {
  switch (d) {
    case Direction::read_: return os << "read";
    case Direction::write_: return os << "write";
  }
  return os << "Direction(" << static_cast<int>(d) << ")";
}

std::ostream& operator<<(std::ostream& os, FaultKind k) {
  switch (k) {
    case FaultKind::transactionFails_: return os << "transactionFails";
    case FaultKind::transactionAborts_: return os << "transactionAborts";
    case FaultKind::transactionHangs_: return os << "transactionHangs";
    case FaultKind::statusBusy_: return os << "statusBusy";
    case FaultKind::statusFailure_: return os << "statusFailure";
    case FaultKind::wrongEchoedId_: return os << "wrongEchoedId";
    case FaultKind::repeatedRandom_: return os << "repeatedRandom";
  }
  return os << "FaultKind(" << static_cast<int>(k) << ")";
}

Fault Fault::transactionFails(std::optional<U8> reg, std::optional<Direction> dir,
                              std::optional<U8> command) {
  return transactionFault(FaultKind::transactionFails_, reg, dir, command);
}

Fault Fault::transactionAborts(std::optional<U8> reg, std::optional<Direction> dir,
                               std::optional<U8> command) {
  return transactionFault(FaultKind::transactionAborts_, reg, dir, command);
}

Fault Fault::transactionHangs(std::optional<U8> reg, std::optional<Direction> dir,
                              std::optional<U8> command) {
  return transactionFault(FaultKind::transactionHangs_, reg, dir, command);
}

// Counts only status reads made once the execution time is over. With reads = 2, the first two of
// those say busy and the third gives the final status.
Fault Fault::statusBusy(U32 reads, std::optional<U8> command) {
  Fault f;
  f.kind = FaultKind::statusBusy_;
  f.command = command;
  f.count = reads;
  return f;
}

Fault Fault::statusFailure(std::optional<U8> command, U8 status) {
  Fault f;
  f.kind = FaultKind::statusFailure_;
  f.command = command;
  f.value = status;
  return f;
}

// Without an id the chip echoes the command's own id plus one, wrapping in a byte: 7 is echoed as
// 8, 255 as 0.
Fault Fault::wrongEchoedId(std::optional<U8> command, std::optional<U8> id) {
  Fault f;
  f.kind = FaultKind::wrongEchoedId_;
  f.command = command;
  f.value = id;
  return f;
}

Fault Fault::repeatedRandom() {
  Fault f;
  f.kind = FaultKind::repeatedRandom_;
  f.command = ChipCmd::genRandomNumber;
  return f;
}

// A write of 7 to register 5 gives "w5=7", a read of 4 bytes from there "r5x4"; a completed
// transaction gets no suffix. The read bytes are left out.
Vex::String8 LogEntry::text() const {
  Vex::String8 s = direction == Direction::write_ ? Vex::format("w%u=%u", unsigned{reg}, unsigned{value})
                                                  : Vex::format("r%ux%u", unsigned{reg}, unsigned{count});
  switch (outcome) {
    case Outcome::completed_: break;
    case Outcome::failed_: s += " failed"; break;
    case Outcome::aborted_: s += " aborted"; break;
    case Outcome::hang_: s += " hang"; break;
  }
  return s;
}

std::ostream& operator<<(std::ostream& os, const LogEntry& e) {
  return os << "@" << e.time << " " << e.text();
}

// The seed is read from the member because the parameter has been moved from by then, so settings_
// must be declared before rng_.
SimulatedChip::SimulatedChip(ChipSettings settings) : settings_(std::move(settings)), rng_(settings_.randomSeed) {
  // The rate is a divisor in busTime and nackTime, so zero must not get through.
  if (!std::isfinite(settings_.smbusHz) || settings_.smbusHz <= 0) settings_.smbusHz = kDefaultSmbusHz;
}

// Looked up when a command starts, so a change leaves a command already running as it is. Marking
// a known code invalid overrides its normal answer.
void SimulatedChip::invalidCommandIs(U8 code, bool invalid) {
  if (invalid) {
    invalidCodes_.insert(code);
  } else {
    invalidCodes_.erase(code);
  }
}

void SimulatedChip::resetAsserted(bool asserted) {
  inReset_ = asserted;
  // A reset drops whatever the chip held, whether the line goes up or down;
  // a chip held in reset holds nothing.
  clearRegisters();
}

// Dropping the command makes status read as none again. The fault script, the random generator,
// the last random number and the log survive, so a repeatedRandom fault after a reset still
// repeats the number given before it.
void SimulatedChip::clearRegisters() {
  xidReg_ = 0;
  argument_.reset();
  requestLen_ = 0;
  request_.fill(0);
  command_.reset();
}

// The count matters only for reads. At 100000 Hz a write is 29 bits, 0.29 ms, and a read of 4
// bytes is 30 + 36 = 66 bits, 0.66 ms.
double SimulatedChip::busTime(Direction dir, U8 count) const {
  const double bits = dir == Direction::write_ ? kWriteBits : kReadBits + kBitsPerByte * count;
  return bits / settings_.smbusHz;
}

double SimulatedChip::nackTime() const { return kNackBits / settings_.smbusHz; }

double SimulatedChip::executionTime(U8 code) const {
  auto it = settings_.executionTime.find(code);
  return nonNegative(it != settings_.executionTime.end() ? it->second : settings_.defaultExecutionTime);
}

std::vector<Vex::String8> SimulatedChip::logText() const {
  std::vector<Vex::String8> out;
  out.reserve(log_.size());
  for (const auto& e : log_) out.push_back(e.text());
  return out;
}

std::vector<U8> SimulatedChip::versionAnswer() const {
  std::vector<U8> a(settings_.versionHeader.begin(), settings_.versionHeader.end());
  const auto& text = settings_.versionText.str();
  a.insert(a.end(), text.begin(), text.end());
  a.push_back(0);
  return a;
}

// A keyed digest of the request, spread over the answer length. This stands
// in for the real chip's answer so that a test can tell a right answer from a
// wrong one; it is a simulation, not cryptography.
std::vector<U8> SimulatedChip::authAnswer(const std::vector<U8>& request, std::optional<U8> argument) const {
  // Uses only the secret, the inputs and the answer length, never rng_, so computing an expected
  // answer does not disturb the chip's random sequence.
  Fnv fnv;
  fnv.add(settings_.secret.data(), settings_.secret.size());
  // This flag keeps a missing argument apart from an argument of 0, which would otherwise hash
  // alike.
  fnv.add(argument ? 1 : 0);
  fnv.add(argument.value_or(0));
  fnv.add(static_cast<U8>(request.size()));
  for (U8 b : request) fnv.add(b);
  U64 state = fnv.h;
  std::vector<U8> a;
  a.reserve(settings_.authAnswerBytes);
  U64 word = 0;
  for (std::size_t i = 0; i < settings_.authAnswerBytes; ++i) {
    // Each word supplies eight bytes, lowest first. A 10-byte answer takes two words and uses two
    // bytes of the second.
    if (i % 8 == 0) word = mix(state);
    a.push_back(static_cast<U8>(word >> (8 * (i % 8))));
  }
  return a;
}

// Each call starts on a fresh word and drops what is left of the last one: 10 bytes advance rng_
// by two steps. The same seed and sizes thus give the same sequence of numbers.
std::vector<U8> SimulatedChip::nextRandom() {
  std::vector<U8> a;
  a.reserve(settings_.randomBytes);
  U64 word = 0;
  for (std::size_t i = 0; i < settings_.randomBytes; ++i) {
    if (i % 8 == 0) word = mix(rng_);
    a.push_back(static_cast<U8>(word >> (8 * (i % 8))));
  }
  return a;
}

bool SimulatedChip::writable(U8 reg) const {
  return reg == ChipReg::command || reg == ChipReg::xid || reg == ChipReg::argument ||
         reg == ChipReg::requestLen || (reg >= ChipReg::data && reg < ChipReg::data + ChipReg::maxRequestBytes);
}

// The data registers are two separate stores under one address: writes go to the request, reads
// come from the command's result, so a request cannot be read back.
bool SimulatedChip::readable(U8 reg) const {
  return reg == ChipReg::status || reg == ChipReg::echoedXid || reg >= ChipReg::data;
}

// A write belongs to a command only when it goes to the command register. A read belongs to the
// last command started, even one long finished, until a reset clears it. A fault filtered by
// command therefore never matches the writes that prepare one.
std::optional<U8> SimulatedChip::transactionCommand(Direction dir, U8 reg, U8 value) const {
  if (dir == Direction::write_) {
    if (reg == ChipReg::command) return value;
    return std::nullopt;
  }
  if (command_) return command_->code;
  return std::nullopt;
}

// Only the front fault is looked at: while it waits for its register, direction or command, later
// faults wait too, which keeps the script in order.
std::optional<Fault> SimulatedChip::takeTransactionFault(Direction dir, U8 reg, std::optional<U8> command) {
  if (faults_.empty()) return std::nullopt;
  const Fault& f = faults_.front();
  if (!isTransactionFault(f.kind)) return std::nullopt;
  if (f.reg && *f.reg != reg) return std::nullopt;
  if (f.direction && *f.direction != dir) return std::nullopt;
  if (f.command && (!command || *f.command != *command)) return std::nullopt;
  // Copied before the pop, since f refers to the element being removed.
  Fault taken = f;
  faults_.pop_front();
  return taken;
}

// A fault meant for another command stays at the front until that command starts.
std::optional<Fault> SimulatedChip::takeCommandFault(U8 code) {
  if (faults_.empty()) return std::nullopt;
  const Fault& f = faults_.front();
  if (isTransactionFault(f.kind)) return std::nullopt;
  if (f.command && *f.command != code) return std::nullopt;
  if (f.kind == FaultKind::repeatedRandom_ && code != ChipCmd::genRandomNumber) return std::nullopt;
  Fault taken = f;
  faults_.pop_front();
  return taken;
}

// The chip has already acted when the answer source runs: changing the answer to a command write
// does not undo the command. The log takes its own copy of the bytes because the answer goes on to
// the caller.
Transaction SimulatedChip::record(double now, Direction dir, U8 reg, U8 value, U8 count, Transaction t) {
  // Every answer passes here, so the wire log shows what the source made of it.
  if (answerSource_) answerSource_(dir, reg, count, t);
  LogEntry e;
  e.time = now;
  e.direction = dir;
  e.reg = reg;
  e.value = value;
  e.count = count;
  e.outcome = t.outcome;
  e.bytes = t.bytes;
  log_.push_back(std::move(e));
  return t;
}

namespace {

// An abort takes the full transaction time, a failure only that of an unacknowledged address, and
// a hang has no end.
Transaction faulted(const Fault& f, double fullTime, double nackTime) {
  Transaction t;
  switch (f.kind) {
    case FaultKind::transactionAborts_:
      t.outcome = Outcome::aborted_;
      t.duration = fullTime;
      break;
    case FaultKind::transactionHangs_:
      t.outcome = Outcome::hang_;
      t.duration = std::numeric_limits<double>::infinity();
      break;
    default:
      t.outcome = Outcome::failed_;
      t.duration = nackTime;
      break;
  }
  return t;
}

Transaction notAcknowledged(double nackTime) {
  Transaction t;
  t.outcome = Outcome::failed_;
  t.duration = nackTime;
  return t;
}

}  // namespace

Transaction SimulatedChip::write(U8 reg, U8 value, double now) {
  // A silent chip (absent or held in reset) consumes no fault.
  if (!answering()) return record(now, Direction::write_, reg, value, 1, notAcknowledged(nackTime()));
  const double full = busTime(Direction::write_, 1);
  // A faulted write returns before any register changes, so an aborted command write starts
  // nothing although it occupies the bus for its full time. The fault is taken before the register
  // is checked, so it may be used up on a register that would not have acknowledged anyway.
  if (auto f = takeTransactionFault(Direction::write_, reg, transactionCommand(Direction::write_, reg, value))) {
    return record(now, Direction::write_, reg, value, 1, faulted(*f, full, nackTime()));
  }
  if (!writable(reg)) return record(now, Direction::write_, reg, value, 1, notAcknowledged(nackTime()));

  if (reg == ChipReg::command) {
    // The command begins when its write has left the wire. At 100000 Hz, a write at time 0 with an
    // execution time of 10 ms finishes at 10.29 ms.
    startCommand(value, now + full);
  } else if (reg == ChipReg::xid) {
    xidReg_ = value;
  } else if (reg == ChipReg::argument) {
    argument_ = value;
  } else if (reg == ChipReg::requestLen) {
    requestLen_ = value;
  } else {
    // Only the data registers reach this branch, because writable has turned away the rest, so the
    // index stays below maxRequestBytes.
    request_[reg - ChipReg::data] = value;
  }
  Transaction t;
  t.duration = full;
  return record(now, Direction::write_, reg, value, 1, std::move(t));
}

Transaction SimulatedChip::read(U8 reg, U8 count, double now) {
  if (!answering()) return record(now, Direction::read_, reg, 0, count, notAcknowledged(nackTime()));
  const double full = busTime(Direction::read_, count);
  if (auto f = takeTransactionFault(Direction::read_, reg, transactionCommand(Direction::read_, reg, 0))) {
    return record(now, Direction::read_, reg, 0, count, faulted(*f, full, nackTime()));
  }
  if (!readable(reg)) return record(now, Direction::read_, reg, 0, count, notAcknowledged(nackTime()));

  // A read of several bytes walks on through the following registers.
  Transaction t;
  t.duration = full;
  t.bytes.reserve(count);
  // The sum is wider than a byte, so a read of 10 from register 250 goes on to 259 instead of
  // wrapping to 0. Only the first register was checked for being readable, and all bytes show the
  // chip as it was when the read began.
  for (std::size_t i = 0; i < count; ++i) t.bytes.push_back(readByte(std::size_t{reg} + i, now));
  return record(now, Direction::read_, reg, 0, count, std::move(t));
}

// Looks at the remaining busy reads without using them up; only statusRead counts them down. With
// a busy fault pending, id and data stay zero however late they are read, until status has been
// polled often enough.
bool SimulatedChip::finished(double now) const {
  return command_ && now >= command_->finish && command_->extraBusyReads == 0;
}

U8 SimulatedChip::statusRead(double now) {
  if (!command_) return ChipStatus::none;
  // Written as a negation so that a NaN time counts as busy, in agreement with finished.
  if (!(now >= command_->finish)) return ChipStatus::busy;
  if (command_->extraBusyReads > 0) {
    --command_->extraBusyReads;
    return ChipStatus::busy;
  }
  return command_->finalStatus;
}

// A finished command that failed still echoes its id, but its data reads as zero, as do registers
// past the end of the result. Reading does not consume the result; it stays until the next command
// or a reset.
U8 SimulatedChip::readByte(std::size_t reg, double now) {
  if (reg == ChipReg::status) return statusRead(now);
  if (reg == ChipReg::echoedXid) return finished(now) ? command_->echoedXid : 0;
  if (reg >= ChipReg::data) {
    if (!finished(now) || command_->finalStatus != ChipStatus::ok) return 0;
    const std::size_t i = reg - ChipReg::data;
    return i < command_->result.size() ? command_->result[i] : 0;
  }
  return 0;
}

// The outcome is settled here in full and merely hidden until the finish time. A command still
// running is replaced and its result lost.
void SimulatedChip::startCommand(U8 code, double start) {
  ++commandsStarted_;
  Command c;
  c.code = code;
  c.xid = xidReg_;
  c.echoedXid = xidReg_;
  c.finish = start + executionTime(code);

  // At most one fault is taken per command, and it is used up even when the code turns out to be
  // invalid.
  const std::optional<Fault> fault = takeCommandFault(code);
  auto faultIs = [&](FaultKind k) { return fault && fault->kind == k; };

  if (!knownCommand(code) || invalidCodes_.count(code)) {
    c.finalStatus = ChipStatus::invalidCmd;
  } else if (requestLen_ > ChipReg::maxRequestBytes) {
    // The length is checked for every known command, not just authM, so a stray oversized length
    // makes a version query fail as well.
    c.finalStatus = ChipStatus::failed;
  } else {
    c.finalStatus = ChipStatus::ok;
  }
  // Faults are applied after the normal status so that they override it.
  if (faultIs(FaultKind::statusFailure_)) c.finalStatus = fault->value.value_or(ChipStatus::failed);
  if (faultIs(FaultKind::statusBusy_)) c.extraBusyReads = fault->count;
  if (faultIs(FaultKind::wrongEchoedId_)) c.echoedXid = fault->value.value_or(static_cast<U8>(c.xid + 1));

  // A random number command that fails draws nothing, so the next good one returns the number this
  // one would have given.
  if (c.finalStatus == ChipStatus::ok) {
    switch (code) {
      case ChipCmd::versionInfo:
        c.result = versionAnswer();
        break;
      case ChipCmd::genRandomNumber:
        if (faultIs(FaultKind::repeatedRandom_)) {
          // Before the first answer the previous number counts as all zero.
          c.result = lastRandom_.empty() ? std::vector<U8>(settings_.randomBytes, 0) : lastRandom_;
        } else {
          c.result = nextRandom();
        }
        // Stored for repeated answers as well, so two repeatedRandom faults in a row give the same
        // number three times.
        lastRandom_ = c.result;
        break;
      case ChipCmd::authM: {
        // The request bytes themselves outlive the command, so sending the same request again
        // needs only the length and any argument rewritten. A length of 0 digests an empty
        // request.
        std::vector<U8> req(request_.begin(), request_.begin() + requestLen_);
        c.result = authAnswer(req, argument_);
        break;
      }
      default:
        break;
    }
  }

  // Length and argument belong to one command: the driver writes them only
  // when they are needed, so the next command must not inherit them.
  requestLen_ = 0;
  argument_.reset();
  command_ = std::move(c);
}

}  // namespace Sim
