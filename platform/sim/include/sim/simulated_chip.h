// A register-level model of the security chip, as seen from the SMBus.
//
// The chip answers one single-byte-register transaction at a time. The bus
// adapter hands every transaction to read() or write() together with the
// virtual time at which it starts, and reports the returned outcome after the
// returned bus time. Nothing here sleeps or looks at a real clock: command
// execution is measured against the `now` of later transactions.
//
// Register map:
//   0      write  command code; writing it starts the command
//   1      write  transaction id of the next command
//   2      read   command status: 1 ok, 2 busy, 3 invalid command, else failed
//   3      read   transaction id of the last command, once it has finished
//   4      write  argument of the next command
//   7      write  number of request bytes of the next command
//   8..71  write  request bytes
//   8..    read   result bytes of the last command, once it has finished ok
//
// Commands: 0x01 version information, 0x5F random bytes, 0x81 keyed answer.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "vex/base.h"

namespace Sim {

using Vex::U32;
using Vex::U64;
using Vex::U8;

// Numbered as the platform's bus request reports a transaction's status, so
// that the adapter can pass the number on; a hung transaction stays running.
enum class Outcome : U8 { hang_ = 1, failed_ = 2, completed_ = 3, aborted_ = 4 };

enum class Direction : U8 { read_ = 0, write_ = 1 };

std::ostream& operator<<(std::ostream& os, Outcome o);
std::ostream& operator<<(std::ostream& os, Direction d);

struct Transaction {
  Outcome outcome = Outcome::completed_;
  std::vector<U8> bytes;  // what a completed read delivers; empty otherwise
  double duration = 0;    // bus time in seconds; +infinity for a hang
};

namespace ChipCmd {
constexpr U8 versionInfo = 0x01;
constexpr U8 genRandomNumber = 0x5F;
constexpr U8 authM = 0x81;
}  // namespace ChipCmd

namespace ChipStatus {
constexpr U8 none = 0;  // no command since power-up or reset
constexpr U8 ok = 1;
constexpr U8 busy = 2;
constexpr U8 invalidCmd = 3;
constexpr U8 failed = 4;  // what a failing command reports unless told otherwise
}  // namespace ChipStatus

namespace ChipReg {
constexpr U8 command = 0;
constexpr U8 xid = 1;
constexpr U8 status = 2;
constexpr U8 echoedXid = 3;
constexpr U8 argument = 4;
constexpr U8 requestLen = 7;
constexpr U8 data = 8;
constexpr std::size_t maxRequestBytes = 64;  // request bytes sit in 8..71
}  // namespace ChipReg

struct ChipSettings {
  // The version answer is these two bytes, the text, then one zero byte; the
  // reader skips the first two bytes and stops at the zero.
  std::array<U8, 2> versionHeader{0x01, 0x00};
  Vex::String8 versionText = "SIM-KEL 1.0.0";
  U8 randomBytes = 32;      // length of each random-bytes answer
  U8 authAnswerBytes = 32;  // length of each keyed answer
  Vex::String8 secret = "simulated-chip-secret";
  double smbusHz = 100000.0;
  // Seconds from the end of the command write until the status reads final.
  std::map<U8, double> executionTime{{ChipCmd::versionInfo, 0.002},
                                     {ChipCmd::genRandomNumber, 0.005},
                                     {ChipCmd::authM, 0.010}};
  double defaultExecutionTime = 0.0005;  // codes not in executionTime
  U64 randomSeed = 1;
};

enum class FaultKind : U8 {
  // Transaction faults: hit the next transaction that matches. The chip takes
  // nothing from a write that does not complete and delivers nothing on a read.
  transactionFails_,
  transactionAborts_,
  transactionHangs_,
  // Command faults: hit the next command started that matches.
  statusBusy_,      // `count` more busy status reads after the execution time
  statusFailure_,   // the command ends with status `value` (default failed)
  wrongEchoedId_,   // register 3 echoes `value` (default: the id plus one)
  repeatedRandom_,  // a random-bytes answer repeats the previous one
};

std::ostream& operator<<(std::ostream& os, FaultKind k);

// One entry of the fault script. Unset match fields match anything. The
// command of a transaction is the code written for a write of register 0 and
// the last command started for a read; the writes that prepare a command
// (registers 1, 4, 7, 8 onward) belong to no command, so an entry with a
// command set never matches them.
struct Fault {
  FaultKind kind = FaultKind::transactionFails_;
  std::optional<U8> reg;
  std::optional<Direction> direction;
  std::optional<U8> command;
  U32 count = 1;
  std::optional<U8> value;

  static Fault transactionFails(std::optional<U8> reg, std::optional<Direction> dir = {},
                                std::optional<U8> command = {});
  static Fault transactionAborts(std::optional<U8> reg, std::optional<Direction> dir = {},
                                 std::optional<U8> command = {});
  static Fault transactionHangs(std::optional<U8> reg, std::optional<Direction> dir = {},
                                std::optional<U8> command = {});
  static Fault statusBusy(U32 reads, std::optional<U8> command = {});
  static Fault statusFailure(std::optional<U8> command = {}, U8 status = ChipStatus::failed);
  static Fault wrongEchoedId(std::optional<U8> command = {}, std::optional<U8> id = {});
  static Fault repeatedRandom();
};

// What a chip that answers anything gives instead of the model's answer: told
// of every transaction as it is answered (silent chip, fault or not), with the
// model's answer already worked out, it may change the outcome, the bytes a
// read delivers (any number of them, more or fewer than asked) and the bus
// time. The registers follow what the model did, whatever the source makes of
// its answer. Fuzzers play a chip with it whose every answer is their input.
using AnswerSource = std::function<void(Direction dir, U8 reg, U8 count, Transaction& answer)>;

// One transaction as it went over the wire.
struct LogEntry {
  double time = 0;
  Direction direction = Direction::write_;
  U8 reg = 0;
  U8 value = 0;  // the byte written; 0 for a read
  U8 count = 1;  // bytes transferred; always 1 for a write
  Outcome outcome = Outcome::completed_;
  std::vector<U8> bytes;  // bytes delivered by a completed read

  // "w7=3", "r8x32", with " failed" / " aborted" / " hang" appended otherwise.
  Vex::String8 text() const;
};

std::ostream& operator<<(std::ostream& os, const LogEntry& e);

class SimulatedChip {
 public:
  explicit SimulatedChip(ChipSettings settings = {});

  const ChipSettings& settings() const { return settings_; }

  Transaction read(U8 reg, U8 count, double now);
  Transaction write(U8 reg, U8 value, double now);

  // While the reset line is asserted every transaction fails; releasing it
  // brings the chip back with its registers cleared. The random generator,
  // the fault script and the persistent faults are not registers and stay.
  void resetAsserted(bool asserted);
  bool inReset() const { return inReset_; }

  // An absent chip fails every transaction.
  void chipAbsentIs(bool absent) { absent_ = absent; }
  bool chipAbsent() const { return absent_; }

  // Null: the model answers for itself.
  void answerSourceIs(AnswerSource source) { answerSource_ = std::move(source); }

  // Makes the chip answer invalid command for `code`, until told otherwise.
  void invalidCommandIs(U8 code, bool invalid);

  void faultAppend(const Fault& fault) { faults_.push_back(fault); }
  bool faultScriptEmpty() const { return faults_.empty(); }
  std::size_t faultScriptSize() const { return faults_.size(); }
  void faultScriptClear() { faults_.clear(); }

  const std::vector<LogEntry>& log() const { return log_; }
  // The log's entries as text, in wire order.
  std::vector<Vex::String8> logText() const;
  void clearLog() { log_.clear(); }

  // Bus time of a transaction that completes: bits on the wire for a
  // byte-data write, or a read of `count` bytes, at the configured speed.
  double busTime(Direction dir, U8 count) const;
  // Bus time of a transaction that the chip does not acknowledge.
  double nackTime() const;

  // What the chip answers, for tests that check a result.
  std::vector<U8> versionAnswer() const;
  std::vector<U8> authAnswer(const std::vector<U8>& request, std::optional<U8> argument) const;
  const std::vector<U8>& lastRandom() const { return lastRandom_; }

  double executionTime(U8 code) const;
  // Commands started since construction (resets included), for tests.
  U32 commandsStarted() const { return commandsStarted_; }

 private:
  struct Command {
    U8 code = 0;
    U8 xid = 0;
    double finish = 0;
    U32 extraBusyReads = 0;
    U8 finalStatus = ChipStatus::ok;
    U8 echoedXid = 0;
    std::vector<U8> result;
  };

  bool answering() const { return !absent_ && !inReset_; }
  std::optional<U8> transactionCommand(Direction dir, U8 reg, U8 value) const;
  std::optional<Fault> takeTransactionFault(Direction dir, U8 reg, std::optional<U8> command);
  std::optional<Fault> takeCommandFault(U8 code);
  bool writable(U8 reg) const;
  bool readable(U8 reg) const;
  bool finished(double now) const;
  U8 statusRead(double now);
  U8 readByte(std::size_t reg, double now);
  void startCommand(U8 code, double start);
  std::vector<U8> nextRandom();
  void clearRegisters();
  Transaction record(double now, Direction dir, U8 reg, U8 value, U8 count, Transaction t);

  ChipSettings settings_;
  bool inReset_ = false;
  bool absent_ = false;
  std::set<U8> invalidCodes_;
  std::deque<Fault> faults_;
  AnswerSource answerSource_;
  std::vector<LogEntry> log_;

  // Registers.
  U8 xidReg_ = 0;
  std::optional<U8> argument_;
  U8 requestLen_ = 0;
  std::array<U8, ChipReg::maxRequestBytes> request_{};
  std::optional<Command> command_;

  // Not registers: survive a reset.
  U64 rng_;
  std::vector<U8> lastRandom_;
  U32 commandsStarted_ = 0;
};

}  // namespace Sim
