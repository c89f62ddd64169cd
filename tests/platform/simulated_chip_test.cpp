/*
 * Checks the simulated chip's register protocol in virtual time: commands, scripted faults, reset,
 * log and bus timing. Each read or write is given its start time, and Bus adds up the durations it
 * gets back. runCommand() plays a whole command over a Bus and returns a CommandRun with what was
 * seen up to the point where it stopped. Tests compare that with the chip's own answer functions,
 * and compare wire(), the log as text, with expectedWire(), which must lay out the same order as
 * runCommand().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simulated_chip.h"

namespace {

using Sim::ChipCmd::authM;
using Sim::ChipCmd::genRandomNumber;
using Sim::ChipCmd::versionInfo;
using Sim::Direction;
using Sim::Fault;
using Sim::Outcome;
using Sim::SimulatedChip;
using Sim::Transaction;
using Vex::U8;
using ::testing::ElementsAre;

// Seconds waited before each status read; it sets the grid on which the busy counts below are
// worked out.
constexpr double kPoll = 500e-6;
constexpr double kXidPause = 1000e-6;

// Walks the bus in virtual time, each transaction starting where the last
// one ended, the way the driver does it.
struct Bus {
  SimulatedChip& chip;
  double t = 0;

  Transaction w(U8 reg, U8 value) {
    Transaction r = chip.write(reg, value, t);
    // A hung transaction has infinite duration, so t becomes infinite too and a test has to set it
    // again before it goes on.
    t += r.duration;
    return r;
  }
  Transaction r(U8 reg, U8 count) {
    Transaction x = chip.read(reg, count, t);
    t += x.duration;
    return x;
  }
  void pause(double s) { t += s; }
};

// Steps that were not reached leave their fields empty: without an ok status there is no echoed
// id, and without a matching id there is no result.
struct CommandRun {
  std::vector<U8> statuses;  // every status byte read, in order
  std::optional<U8> echoed;
  std::vector<U8> result;
  bool busFault = false;
};

// One command as the driver lays it on the wire: 7, 8+i (with request bytes),
// 4 (with an argument), 1, pause, 0, then 2 polled while busy, 3 and 8. It
// stops where the driver would: on a bus fault, a status other than ok or a
// wrong echoed id.
CommandRun runCommand(Bus& bus, U8 cmd, U8 xid, const std::vector<U8>& request, std::optional<U8> arg,
                      U8 resultLen) {
  CommandRun run;
  auto ok = [&](const Transaction& t) {
    if (t.outcome != Outcome::completed_) run.busFault = true;
    return !run.busFault;
  };
  // An empty request writes no length at all, so a value a test has put into register 7 beforehand
  // is still there for the command.
  if (!request.empty()) {
    if (!ok(bus.w(7, static_cast<U8>(request.size())))) return run;
    for (std::size_t i = 0; i < request.size(); ++i) {
      if (!ok(bus.w(static_cast<U8>(8 + i), request[i]))) return run;
    }
  }
  // Without an argument the && skips the write, and the run goes on; only a failed write returns
  // here.
  if (arg && !ok(bus.w(4, *arg))) return run;
  if (!ok(bus.w(1, xid))) return run;
  bus.pause(kXidPause);
  if (!ok(bus.w(0, cmd))) return run;
  // The bound keeps a chip that never stops answering busy from looping forever; 10000 polls are
  // at least 5 s of virtual time.
  for (int polls = 0; polls < 10000; ++polls) {
    bus.pause(kPoll);
    Transaction s = bus.r(2, 1);
    if (!ok(s)) return run;
    // .at(0) throws if a completed read brought no byte, which ends the test instead of reading
    // past the end.
    run.statuses.push_back(s.bytes.at(0));
    if (s.bytes[0] != Sim::ChipStatus::busy) break;
  }
  // statuses cannot be empty here, since each pass through the loop returns or adds one. A chip
  // still busy after the last poll stops here as well.
  if (run.statuses.back() != Sim::ChipStatus::ok) return run;
  Transaction e = bus.r(3, 1);
  if (!ok(e)) return run;
  // Kept even when it does not match, so that tests can check the wrong id.
  run.echoed = e.bytes.at(0);
  if (*run.echoed != xid) return run;
  Transaction res = bus.r(8, resultLen);
  if (!ok(res)) return run;
  run.result = res.bytes;
  return run;
}

std::vector<std::string> wire(const SimulatedChip& chip) {
  std::vector<std::string> out;
  for (const auto& s : chip.logText()) out.push_back(s.str());
  return out;
}

// The wire text of a command that ran to its end with `busy` busy answers.
std::vector<std::string> expectedWire(U8 cmd, U8 xid, const std::vector<U8>& request, std::optional<U8> arg,
                                      std::size_t busy, U8 resultLen) {
  std::vector<std::string> w;
  if (!request.empty()) {
    w.push_back("w7=" + std::to_string(request.size()));
    for (std::size_t i = 0; i < request.size(); ++i) {
      w.push_back("w" + std::to_string(8 + i) + "=" + std::to_string(request[i]));
    }
  }
  if (arg) w.push_back("w4=" + std::to_string(*arg));
  w.push_back("w1=" + std::to_string(xid));
  w.push_back("w0=" + std::to_string(cmd));
  // One read more than busy, for the answer that ended the polling: two busy answers give three
  // reads.
  for (std::size_t i = 0; i <= busy; ++i) w.push_back("r2x1");
  w.push_back("r3x1");
  w.push_back("r8x" + std::to_string(resultLen));
  return w;
}

std::string text(Outcome o) {
  std::ostringstream s;
  s << o;
  return s.str();
}

std::size_t busyCount(const CommandRun& run) {
  std::size_t n = 0;
  for (U8 s : run.statuses) n += s == Sim::ChipStatus::busy;
  return n;
}

// The version text as the driver takes it out of an answer of `len` bytes.
std::string versionFrom(std::vector<U8> answer, std::size_t len) {
  // Makes room for one zero behind len bytes: a shorter answer is padded and a longer one cut.
  // With len 6 only indexes 2 to 5 are text, so "KEL-7 2.4.1" gives "KEL-".
  answer.resize(len + 1, 0);
  answer[len] = 0;
  std::string s;
  for (std::size_t i = 2; i < answer.size() && answer[i] != 0; ++i) s.push_back(static_cast<char>(answer[i]));
  return s;
}

// --- Full commands -------------------------------------------------------

TEST(SimulatedChip, VersionCommandAnswersTheTextBehindTwoHeaderBytes) {
  Sim::ChipSettings s;
  s.versionText = "KEL-7 2.4.1";
  s.versionHeader = {0x12, 0x34};
  SimulatedChip chip(s);
  Bus bus{chip};
  CommandRun run = runCommand(bus, versionInfo, 5, {}, std::nullopt, 32);
  ASSERT_FALSE(run.busFault);
  EXPECT_EQ(run.statuses.back(), Sim::ChipStatus::ok);
  EXPECT_EQ(run.echoed, std::optional<U8>(5));
  ASSERT_EQ(run.result.size(), 32u);
  EXPECT_EQ(run.result[0], 0x12);
  EXPECT_EQ(run.result[1], 0x34);
  EXPECT_EQ(versionFrom(run.result, 32), "KEL-7 2.4.1");
  // A short read cuts the text, as the driver's terminating zero does.
  EXPECT_EQ(versionFrom(run.result, 6), "KEL-");
  EXPECT_EQ(wire(chip), expectedWire(versionInfo, 5, {}, std::nullopt, busyCount(run), 32));
}

TEST(SimulatedChip, StatusReadsBusyExactlyUntilTheExecutionTimeHasPassed) {
  struct Case {
    U8 cmd;
    double exec;
  };
  for (const Case& c : {Case{versionInfo, 0.002}, Case{genRandomNumber, 0.0047}, Case{authM, 0.0}}) {
    SCOPED_TRACE(static_cast<int>(c.cmd));
    Sim::ChipSettings s;
    s.executionTime[c.cmd] = c.exec;
    SimulatedChip chip(s);
    Bus bus{chip};
    // Starting well after zero shows that execution is timed from the write and not from time
    // zero.
    bus.t = 10.0;
    CommandRun run = runCommand(bus, c.cmd, 1, {}, std::nullopt, 4);
    ASSERT_FALSE(run.busFault);
    EXPECT_EQ(run.statuses.back(), Sim::ChipStatus::ok);
    // The command runs from the end of the register 0 write.
    double finish = -1;
    for (const auto& e : chip.log()) {
      // The log holds start times, so the write's bus time is added to reach its end.
      if (e.direction == Direction::write_ && e.reg == 0) finish = e.time + chip.busTime(Direction::write_, 1) + c.exec;
    }
    ASSERT_GT(finish, 10.0);
    std::size_t busy = 0;
    for (const auto& e : chip.log()) {
      if (e.direction != Direction::read_ || e.reg != 2) continue;
      // A read is judged by its start: one that begins exactly at finish already gets ok.
      if (e.time < finish) {
        EXPECT_EQ(e.bytes, std::vector<U8>{Sim::ChipStatus::busy}) << e;
        ++busy;
      } else {
        EXPECT_EQ(e.bytes, std::vector<U8>{Sim::ChipStatus::ok}) << e;
      }
    }
    EXPECT_EQ(busy, busyCount(run));
    // Reads come every poll delay plus one read's bus time.
    const double period = kPoll + chip.busTime(Direction::read_, 1);
    // The first poll comes kPoll after the write and the next ones a period apart, so the busy
    // ones are those before exec. At 100 kHz a period is 0.5 + 0.39 = 0.89 ms: 2 ms gives ceil(1.5
    // / 0.89) = 2 and 4.7 ms gives ceil(4.2 / 0.89) = 5.
    const double expected = c.exec > kPoll ? std::ceil((c.exec - kPoll) / period) : 0;
    EXPECT_EQ(busy, static_cast<std::size_t>(expected));
  }
}

TEST(SimulatedChip, RandomCommandAnswersFreshBytesOfTheConfiguredLength) {
  Sim::ChipSettings s;
  s.randomBytes = 20;
  SimulatedChip chip(s);
  Bus bus{chip};
  CommandRun a = runCommand(bus, genRandomNumber, 1, {}, std::nullopt, 20);
  CommandRun b = runCommand(bus, genRandomNumber, 2, {}, std::nullopt, 20);
  ASSERT_EQ(a.result.size(), 20u);
  ASSERT_EQ(b.result.size(), 20u);
  EXPECT_NE(a.result, b.result);
  EXPECT_NE(a.result, std::vector<U8>(20, 0));
  EXPECT_EQ(b.result, chip.lastRandom());
  // Reading more than the answer gives zeros behind it.
  CommandRun c = runCommand(bus, genRandomNumber, 3, {}, std::nullopt, 24);
  EXPECT_THAT(std::vector<U8>(c.result.begin() + 20, c.result.end()), ElementsAre(0, 0, 0, 0));

  std::vector<std::string> w = expectedWire(genRandomNumber, 1, {}, std::nullopt, busyCount(a), 20);
  std::vector<std::string> w2 = expectedWire(genRandomNumber, 2, {}, std::nullopt, busyCount(b), 20);
  w.insert(w.end(), w2.begin(), w2.end());
  std::vector<std::string> got = wire(chip);
  // The third command is in the log too, so it is cut down to the first two.
  got.resize(w.size());
  EXPECT_EQ(got, w);
}

TEST(SimulatedChip, RandomBytesFollowTheSeed) {
  auto first = [](Vex::U64 seed) {
    Sim::ChipSettings s;
    s.randomSeed = seed;
    SimulatedChip chip(s);
    Bus bus{chip};
    return runCommand(bus, genRandomNumber, 1, {}, std::nullopt, 32).result;
  };
  EXPECT_EQ(first(7), first(7));
  EXPECT_NE(first(7), first(8));
}

TEST(SimulatedChip, KeyedCommandAnswersFromRequestArgumentAndSecret) {
  SimulatedChip chip;
  Bus bus{chip};
  const std::vector<U8> req{0xA1, 0x02, 0xC3};
  CommandRun run = runCommand(bus, authM, 9, req, U8{0x44}, 32);
  ASSERT_FALSE(run.busFault);
  // authAnswer() computes the answer straight from its arguments, so equality means the registers
  // delivered the same request bytes and argument to the chip.
  EXPECT_EQ(run.result, chip.authAnswer(req, U8{0x44}));
  EXPECT_EQ(run.result.size(), 32u);
  EXPECT_EQ(wire(chip), expectedWire(authM, 9, req, U8{0x44}, busyCount(run), 32));
  // Spelled-out text guards against runCommand and expectedWire agreeing on the same mistake: 0xA1
  // is 161, 0xC3 is 195, 0x44 is 68 and authM is 129.
  EXPECT_THAT(wire(chip), ::testing::IsSupersetOf({"w7=3", "w8=161", "w9=2", "w10=195", "w4=68", "w1=9", "w0=129"}));

  // Every input changes the answer.
  const auto base = chip.authAnswer(req, U8{0x44});
  EXPECT_NE(base, chip.authAnswer(req, U8{0x45}));
  EXPECT_NE(base, chip.authAnswer(req, std::nullopt));
  EXPECT_NE(base, chip.authAnswer({0xA1, 0x02, 0xC4}, U8{0x44}));
  EXPECT_NE(base, chip.authAnswer({0xA1, 0x02}, U8{0x44}));
  Sim::ChipSettings other;
  other.secret = "another chip";
  EXPECT_NE(base, SimulatedChip(other).authAnswer(req, U8{0x44}));
  EXPECT_EQ(base, SimulatedChip().authAnswer(req, U8{0x44}));
}

TEST(SimulatedChip, KeyedAnswerLengthFollowsTheSettings) {
  for (U8 len : {U8{0}, U8{1}, U8{8}, U8{13}, U8{64}}) {
    Sim::ChipSettings s;
    s.authAnswerBytes = len;
    SimulatedChip chip(s);
    Bus bus{chip};
    CommandRun run = runCommand(bus, authM, 1, {1}, std::nullopt, 64);
    ASSERT_EQ(run.result.size(), 64u);
    const auto expected = chip.authAnswer({1}, std::nullopt);
    ASSERT_EQ(expected.size(), len);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), run.result.begin()));
    // Everything behind the answer has to be zero: for 13 answer bytes the read of 64 ends in 51
    // zeros.
    EXPECT_EQ(std::count(run.result.begin() + len, run.result.end(), 0), 64 - len);
  }
}

TEST(SimulatedChip, SixtyFourRequestBytesEndAtRegister71) {
  SimulatedChip chip;
  Bus bus{chip};
  std::vector<U8> req;
  // Runs from 1 to 190, so no value wraps or repeats and a misplaced byte would show.
  for (int i = 0; i < 64; ++i) req.push_back(static_cast<U8>(3 * i + 1));
  CommandRun run = runCommand(bus, authM, 200, req, std::nullopt, 32);
  ASSERT_FALSE(run.busFault);
  EXPECT_EQ(run.result, chip.authAnswer(req, std::nullopt));
  // Entry 0 is the length and entry 1 + i is byte i, so entry 64 is byte 63 in register 8 + 63 =
  // 71.
  EXPECT_EQ(wire(chip)[64], "w71=" + std::to_string(req[63]));
  // Register 72 is past the request area.
  EXPECT_EQ(chip.write(72, 1, bus.t).outcome, Outcome::failed_);
}

TEST(SimulatedChip, LengthAndArgumentDoNotCarryOverToTheNextCommand) {
  SimulatedChip chip;
  Bus bus{chip};
  // The second command writes neither register 7 nor register 4, so leftovers from this one would
  // alter its answer.
  runCommand(bus, authM, 1, {5, 6}, U8{7}, 32);
  CommandRun next = runCommand(bus, authM, 2, {}, std::nullopt, 32);
  EXPECT_EQ(next.result, chip.authAnswer({}, std::nullopt));
}

TEST(SimulatedChip, RequestLengthPastTheRequestAreaFailsTheCommand) {
  SimulatedChip chip;
  Bus bus{chip};
  // One more than the 64 request bytes there are. runCommand leaves register 7 alone for an empty
  // request, so 65 is what the command finds.
  bus.w(7, 65);
  CommandRun run = runCommand(bus, authM, 1, {}, std::nullopt, 32);
  EXPECT_EQ(run.statuses.back(), Sim::ChipStatus::failed);
  EXPECT_TRUE(run.result.empty());
}

// --- Invalid command -----------------------------------------------------

TEST(SimulatedChip, UnknownOrDisabledCommandsAnswerInvalidCommand) {
  struct Case {
    U8 code;
    bool disable;
  };
  // The first four codes name no command; the other three are known and switched off for the test.
  for (const Case& c : {Case{0x00, false}, Case{0x02, false}, Case{0x80, false}, Case{0xFF, false},
                        Case{genRandomNumber, true}, Case{authM, true}, Case{versionInfo, true}}) {
    SCOPED_TRACE(static_cast<int>(c.code));
    SimulatedChip chip;
    if (c.disable) chip.invalidCommandIs(c.code, true);
    Bus bus{chip};
    CommandRun run = runCommand(bus, c.code, 4, {}, std::nullopt, 8);
    EXPECT_EQ(run.statuses.back(), Sim::ChipStatus::invalidCmd);
    EXPECT_FALSE(run.echoed.has_value());
    // Nothing to read behind an invalid command.
    EXPECT_EQ(bus.r(8, 4).bytes, std::vector<U8>(4, 0));
    // The id is echoed even though the command was refused; runCommand never got this far, so it
    // is read directly.
    EXPECT_EQ(bus.r(3, 1).bytes, std::vector<U8>{4});
    if (c.disable) {
      chip.invalidCommandIs(c.code, false);
      EXPECT_EQ(runCommand(bus, c.code, 5, {}, std::nullopt, 8).statuses.back(), Sim::ChipStatus::ok);
    }
  }
}

// --- Faults --------------------------------------------------------------

TEST(SimulatedChip, TransactionFaultsHitTheMatchingTransactionOnce) {
  struct Case {
    const char* name;
    Fault fault;
    Outcome outcome;
    std::string failedAt;  // wire text of the hit transaction, outcome stripped
  };
  // Each fault is aimed at one run of 0x5F with id 3. Without a register it hits the first
  // transaction, which is the id write because there is no request or argument.
  const std::vector<Case> cases{
      {"fail w1", Fault::transactionFails(1), Outcome::failed_, "w1=3"},
      {"abort w0", Fault::transactionAborts(0), Outcome::aborted_, "w0=95"},
      {"hang r2", Fault::transactionHangs(2), Outcome::hang_, "r2x1"},
      {"fail r3", Fault::transactionFails(3, Direction::read_), Outcome::failed_, "r3x1"},
      {"abort r8 of 0x5F", Fault::transactionAborts(8, Direction::read_, genRandomNumber), Outcome::aborted_,
       "r8x32"},
      {"hang any", Fault::transactionHangs(std::nullopt), Outcome::hang_, "w1=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedChip chip;
    chip.faultAppend(c.fault);
    Bus bus{chip};
    CommandRun run = runCommand(bus, genRandomNumber, 3, {}, std::nullopt, 32);
    EXPECT_TRUE(run.busFault);
    EXPECT_TRUE(chip.faultScriptEmpty());
    const auto& last = chip.log().back();
    EXPECT_EQ(last.outcome, c.outcome);
    EXPECT_EQ(wire(chip).back(), c.failedAt + " " + text(c.outcome));
    EXPECT_EQ(std::isinf(bus.t), c.outcome == Outcome::hang_);
    // Used up: the same command now runs through.
    bus.t = 1.0;
    CommandRun again = runCommand(bus, genRandomNumber, 4, {}, std::nullopt, 32);
    EXPECT_FALSE(again.busFault);
    EXPECT_EQ(again.result.size(), 32u);
  }
}

TEST(SimulatedChip, AFailedWriteIsNotTaken) {
  SimulatedChip chip;
  chip.faultAppend(Fault::transactionFails(0, Direction::write_, authM));
  Bus bus{chip};
  // The command filter matches here because the write of register 0 itself names authM.
  EXPECT_EQ(bus.w(0, authM).outcome, Outcome::failed_);
  EXPECT_EQ(chip.commandsStarted(), 0u);
  EXPECT_EQ(bus.r(2, 1).bytes, std::vector<U8>{Sim::ChipStatus::none});
  chip.faultAppend(Fault::transactionFails(1));
  bus.w(1, 77);
  bus.w(0, versionInfo);
  bus.pause(1);
  // The lost write leaves the id at 0 and not 77, and the command echoes that.
  EXPECT_EQ(bus.r(3, 1).bytes, std::vector<U8>{0});
}

TEST(SimulatedChip, FaultScriptIsConsumedInOrderFromItsHead) {
  SimulatedChip chip;
  // The head waits for a read of register 8 of 0x5F; the 0x01 command and
  // the second entry are not touched until it has been used.
  chip.faultAppend(Fault::transactionFails(8, Direction::read_, genRandomNumber));
  chip.faultAppend(Fault::transactionFails(1));
  Bus bus{chip};
  EXPECT_FALSE(runCommand(bus, versionInfo, 1, {}, std::nullopt, 8).busFault);
  EXPECT_EQ(chip.faultScriptSize(), 2u);
  EXPECT_TRUE(runCommand(bus, genRandomNumber, 2, {}, std::nullopt, 8).busFault);
  EXPECT_EQ(chip.faultScriptSize(), 1u);
  EXPECT_EQ(bus.w(1, 3).outcome, Outcome::failed_);
  EXPECT_TRUE(chip.faultScriptEmpty());
  EXPECT_EQ(bus.w(1, 3).outcome, Outcome::completed_);
}

TEST(SimulatedChip, PreparingWritesBelongToNoCommand) {
  SimulatedChip chip;
  // The id is written before register 0 names the command, so a fault for register 1 under authM
  // finds no match and stays in the script.
  chip.faultAppend(Fault::transactionFails(1, Direction::write_, authM));
  Bus bus{chip};
  EXPECT_FALSE(runCommand(bus, authM, 1, {1, 2}, U8{3}, 8).busFault);
  EXPECT_EQ(chip.faultScriptSize(), 1u);
  chip.faultScriptClear();
  EXPECT_TRUE(chip.faultScriptEmpty());
}

TEST(SimulatedChip, StatusBusyFaultAddsExactlyThatManyBusyReads) {
  for (Vex::U32 n : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(n);
    Sim::ChipSettings s;
    // With no execution time of its own, every busy answer comes from the fault.
    s.executionTime[authM] = 0;
    SimulatedChip chip(s);
    chip.faultAppend(Fault::statusBusy(n, authM));
    Bus bus{chip};
    CommandRun run = runCommand(bus, authM, 1, {}, std::nullopt, 32);
    EXPECT_EQ(busyCount(run), n);
    EXPECT_EQ(run.statuses.back(), Sim::ChipStatus::ok);
    EXPECT_EQ(run.result, chip.authAnswer({}, std::nullopt));
    // An entry asking for 0 busy reads is used up too, even though it changes nothing.
    EXPECT_TRUE(chip.faultScriptEmpty());
    EXPECT_EQ(busyCount(runCommand(bus, authM, 2, {}, std::nullopt, 8)), 0u);
  }
}

TEST(SimulatedChip, StatusBusyFaultCountsOnlyReadsAfterTheExecutionTime) {
  Sim::ChipSettings s;
  s.executionTime[versionInfo] = 0.003;
  SimulatedChip plain(s);
  SimulatedChip faulty(s);
  faulty.faultAppend(Fault::statusBusy(2));
  Bus a{plain};
  Bus b{faulty};
  // Both chips share the settings, so base is the execution time's part alone. At 100 kHz it is
  // ceil((3 - 0.5) / 0.89) = 3, and the fault makes it 5.
  const std::size_t base = busyCount(runCommand(a, versionInfo, 1, {}, std::nullopt, 8));
  EXPECT_GT(base, 0u);
  EXPECT_EQ(busyCount(runCommand(b, versionInfo, 1, {}, std::nullopt, 8)), base + 2);
}

TEST(SimulatedChip, CommandFaultsChangeStatusOrEchoedId) {
  struct Case {
    const char* name;
    Fault fault;
    U8 status;
    std::optional<U8> echoed;
  };
  // A status other than ok stops the run before the id is read, hence no echoed id. Without a
  // given value the wrong id is 11 for the 10 that was sent.
  const std::vector<Case> cases{
      {"failure", Fault::statusFailure(authM), Sim::ChipStatus::failed, std::nullopt},
      {"failure 0", Fault::statusFailure(std::nullopt, 0), 0, std::nullopt},
      {"failure 9", Fault::statusFailure(authM, 9), 9, std::nullopt},
      {"wrong id", Fault::wrongEchoedId(authM), Sim::ChipStatus::ok, U8{11}},
      {"wrong id 0", Fault::wrongEchoedId(std::nullopt, 0), Sim::ChipStatus::ok, U8{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedChip chip;
    chip.faultAppend(c.fault);
    Bus bus{chip};
    CommandRun run = runCommand(bus, authM, 10, {1}, std::nullopt, 8);
    EXPECT_EQ(run.statuses.back(), c.status);
    EXPECT_EQ(run.echoed, c.echoed);
    EXPECT_TRUE(run.result.empty());
    EXPECT_TRUE(chip.faultScriptEmpty());
    CommandRun next = runCommand(bus, authM, 11, {1}, std::nullopt, 8);
    EXPECT_EQ(next.statuses.back(), Sim::ChipStatus::ok);
    EXPECT_EQ(next.echoed, std::optional<U8>(11));
  }
}

TEST(SimulatedChip, CommandFaultWaitsForItsCommand) {
  SimulatedChip chip;
  chip.faultAppend(Fault::statusFailure(authM));
  Bus bus{chip};
  EXPECT_EQ(runCommand(bus, genRandomNumber, 1, {}, std::nullopt, 8).statuses.back(), Sim::ChipStatus::ok);
  EXPECT_EQ(runCommand(bus, versionInfo, 2, {}, std::nullopt, 8).statuses.back(), Sim::ChipStatus::ok);
  EXPECT_FALSE(chip.faultScriptEmpty());
  EXPECT_EQ(runCommand(bus, authM, 3, {}, std::nullopt, 8).statuses.back(), Sim::ChipStatus::failed);
  EXPECT_TRUE(chip.faultScriptEmpty());
}

TEST(SimulatedChip, RepeatedRandomFaultRepeatsThePreviousAnswer) {
  SimulatedChip chip;
  chip.faultAppend(Fault::repeatedRandom());
  Bus bus{chip};
  // Before any answer the previous number is all zero.
  EXPECT_EQ(runCommand(bus, genRandomNumber, 1, {}, std::nullopt, 32).result, std::vector<U8>(32, 0));
  EXPECT_TRUE(chip.faultScriptEmpty());
  const auto a = runCommand(bus, genRandomNumber, 2, {}, std::nullopt, 32).result;
  // The fault waits for the next 0x5F; other commands pass it by.
  chip.faultAppend(Fault::repeatedRandom());
  runCommand(bus, versionInfo, 3, {}, std::nullopt, 32);
  EXPECT_FALSE(chip.faultScriptEmpty());
  const auto b = runCommand(bus, genRandomNumber, 4, {}, std::nullopt, 32).result;
  const auto c = runCommand(bus, genRandomNumber, 5, {}, std::nullopt, 32).result;
  EXPECT_NE(a, std::vector<U8>(32, 0));
  // The version answer in between does not count: what is repeated is the last random number, not
  // the last answer.
  EXPECT_EQ(a, b);
  EXPECT_NE(b, c);
  EXPECT_TRUE(chip.faultScriptEmpty());
}

TEST(SimulatedChip, AbsentChipFailsEveryTransactionAndKeepsItsScript) {
  SimulatedChip chip;
  // A hang would match the very first transaction, so it shows whether an absent chip touches the
  // script.
  chip.faultAppend(Fault::transactionHangs(std::nullopt));
  chip.chipAbsentIs(true);
  Bus bus{chip};
  for (U8 reg : {U8{0}, U8{1}, U8{4}, U8{7}, U8{8}}) EXPECT_EQ(bus.w(reg, 1).outcome, Outcome::failed_);
  for (U8 reg : {U8{2}, U8{3}, U8{8}}) {
    Transaction t = bus.r(reg, 4);
    EXPECT_EQ(t.outcome, Outcome::failed_);
    EXPECT_TRUE(t.bytes.empty());
    EXPECT_DOUBLE_EQ(t.duration, chip.nackTime());
  }
  EXPECT_EQ(chip.commandsStarted(), 0u);
  EXPECT_EQ(chip.faultScriptSize(), 1u);
  chip.chipAbsentIs(false);
  // The hang has waited in the script and now hits the first transaction the chip takes part in.
  EXPECT_EQ(bus.w(1, 1).outcome, Outcome::hang_);
}

// --- Reset ---------------------------------------------------------------

TEST(SimulatedChip, ResetSilencesTheChipAndClearsItsRegisters) {
  Sim::ChipSettings s;
  s.executionTime[authM] = 0.5;
  SimulatedChip chip(s);
  Bus bus{chip};
  bus.w(7, 2);
  bus.w(8, 1);
  bus.w(9, 2);
  bus.w(4, 3);
  bus.w(1, 42);
  bus.w(0, authM);
  EXPECT_EQ(bus.r(2, 1).bytes, std::vector<U8>{Sim::ChipStatus::busy});
  // Written again because a command does not leave its length and argument for the next one; the
  // reset must clear these.
  bus.w(7, 2);
  bus.w(4, 3);

  chip.resetAsserted(true);
  EXPECT_TRUE(chip.inReset());
  EXPECT_EQ(bus.w(1, 1).outcome, Outcome::failed_);
  EXPECT_EQ(bus.r(2, 1).outcome, Outcome::failed_);
  // Longer than the 0.5 s of the command, which must not finish behind the reset.
  bus.pause(1.0);
  EXPECT_EQ(bus.r(3, 1).outcome, Outcome::failed_);
  chip.resetAsserted(false);
  EXPECT_FALSE(chip.inReset());

  // The running command is gone, and so are id, length and argument.
  EXPECT_EQ(bus.r(2, 1).bytes, std::vector<U8>{Sim::ChipStatus::none});
  EXPECT_EQ(bus.r(3, 1).bytes, std::vector<U8>{0});
  EXPECT_EQ(bus.r(8, 2).bytes, std::vector<U8>(2, 0));
  // No id, length or argument is written, so the command shows what the reset left: id 0 and an
  // empty request.
  bus.w(0, authM);
  bus.pause(1.0);
  EXPECT_EQ(bus.r(2, 1).bytes, std::vector<U8>{Sim::ChipStatus::ok});
  EXPECT_EQ(bus.r(3, 1).bytes, std::vector<U8>{0});
  EXPECT_EQ(bus.r(8, 32).bytes, chip.authAnswer({}, std::nullopt));
}

TEST(SimulatedChip, RandomSequenceAndScriptSurviveAReset) {
  // Two chips with the same settings run in step; a is never reset and shows what the random
  // sequence of b should be.
  SimulatedChip a;
  SimulatedChip b;
  Bus ba{a};
  Bus bb{b};
  runCommand(ba, genRandomNumber, 1, {}, std::nullopt, 32);
  runCommand(bb, genRandomNumber, 1, {}, std::nullopt, 32);
  b.invalidCommandIs(authM, true);
  b.faultAppend(Fault::statusFailure(versionInfo));
  b.resetAsserted(true);
  b.resetAsserted(false);
  EXPECT_EQ(runCommand(ba, genRandomNumber, 2, {}, std::nullopt, 32).result,
            runCommand(bb, genRandomNumber, 2, {}, std::nullopt, 32).result);
  EXPECT_EQ(runCommand(bb, authM, 3, {}, std::nullopt, 32).statuses.back(), Sim::ChipStatus::invalidCmd);
  EXPECT_EQ(runCommand(bb, versionInfo, 4, {}, std::nullopt, 32).statuses.back(), Sim::ChipStatus::failed);
}

// --- Log and bus time ----------------------------------------------------

TEST(SimulatedChip, LogRecordsEveryTransactionInWireOrder) {
  SimulatedChip chip;
  chip.faultAppend(Fault::transactionAborts(3));
  chip.write(1, 7, 1.0);
  chip.write(0, versionInfo, 1.5);
  // Half a second after the command, which is well past its 2 ms, so the log shows ok and not
  // busy.
  chip.read(2, 1, 2.0);
  chip.read(3, 1, 2.5);
  chip.write(5, 1, 3.0);
  chip.resetAsserted(true);
  chip.read(8, 16, 3.5);
  chip.resetAsserted(false);
  chip.read(2, 1, 4.0);

  const auto& log = chip.log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_THAT(wire(chip), ElementsAre("w1=7", "w0=1", "r2x1", "r3x1 aborted", "w5=1 failed", "r8x16 failed", "r2x1"));
  const double times[] = {1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_DOUBLE_EQ(log[i].time, times[i]);
  EXPECT_EQ(log[0].direction, Direction::write_);
  EXPECT_EQ(log[0].reg, 1);
  EXPECT_EQ(log[0].value, 7);
  EXPECT_EQ(log[2].direction, Direction::read_);
  EXPECT_EQ(log[2].count, 1);
  EXPECT_THAT(log[2].bytes, ElementsAre(Sim::ChipStatus::ok));
  EXPECT_TRUE(log[3].bytes.empty());
  EXPECT_EQ(log[5].count, 16);
  EXPECT_THAT(log[6].bytes, ElementsAre(Sim::ChipStatus::none));

  chip.clearLog();
  EXPECT_TRUE(chip.log().empty());
  chip.read(2, 1, 5.0);
  EXPECT_THAT(wire(chip), ElementsAre("r2x1"));
}

TEST(SimulatedChip, AnAnswerSourceChangesTheAnswerButNotWhatTheChipDid) {
  SimulatedChip chip;
  std::vector<std::string> asked;
  // Called after the chip has dealt with the transaction, so changing the outcome hides the
  // command from the caller but does not undo it.
  chip.answerSourceIs([&](Direction dir, U8 reg, U8 count, Transaction& t) {
    asked.push_back((dir == Direction::read_ ? "r" : "w") + std::to_string(reg) + "x" + std::to_string(count));
    if (dir == Direction::write_ && reg == 0) t.outcome = Outcome::aborted_;
    if (dir == Direction::read_ && reg == 2) {
      t.bytes = {7, 8, 9};  // more than asked
      t.duration = 0.25;
    }
  });
  chip.resetAsserted(true);
  EXPECT_EQ(chip.write(1, 5, 0).outcome, Outcome::failed_);  // a silent chip is asked too
  chip.resetAsserted(false);
  chip.write(1, 5, 1.0);
  EXPECT_EQ(chip.write(0, versionInfo, 1.1).outcome, Outcome::aborted_);
  EXPECT_EQ(chip.commandsStarted(), 1u);  // the chip took the command all the same
  const Transaction status = chip.read(2, 1, 2.0);
  EXPECT_THAT(status.bytes, ElementsAre(7, 8, 9));
  EXPECT_EQ(status.duration, 0.25);
  // Register 1 appears twice since the source was asked for the write during reset as well.
  EXPECT_THAT(asked, ElementsAre("w1x1", "w1x1", "w0x1", "r2x1"));
  EXPECT_THAT(wire(chip), ElementsAre("w1=5 failed", "w1=5", "w0=1 aborted", "r2x1"));
  EXPECT_THAT(chip.log().back().bytes, ElementsAre(7, 8, 9));

  chip.answerSourceIs(nullptr);
  EXPECT_THAT(chip.read(3, 1, 3.0).bytes, ElementsAre(5));  // the id the chip took
}

TEST(SimulatedChip, BusTimeCountsTheBitsOfEachTransaction) {
  struct Case {
    double hz;
    double expectHz;
  };
  // Zero, negative and NaN clocks fall back to 100 kHz.
  for (const Case& c : {Case{100000.0, 100000.0}, Case{400000.0, 400000.0}, Case{0.0, 100000.0},
                        Case{-5.0, 100000.0}, Case{std::nan(""), 100000.0}}) {
    SCOPED_TRACE(c.hz);
    Sim::ChipSettings s;
    s.smbusHz = c.hz;
    SimulatedChip chip(s);
    // Start, three bytes of nine bits with their acknowledge, and stop: 1 + 27 + 1 = 29 bits, or
    // 290 us at 100 kHz.
    EXPECT_DOUBLE_EQ(chip.write(1, 1, 0).duration, 29 / c.expectHz);
    // A read sends address and register, starts again and repeats the address: 1 + 18 + 1 + 9 + 1
    // = 30 bits, plus nine for each byte read.
    EXPECT_DOUBLE_EQ(chip.read(2, 1, 0).duration, 39 / c.expectHz);
    EXPECT_DOUBLE_EQ(chip.read(8, 32, 0).duration, (30 + 9 * 32) / c.expectHz);
    EXPECT_DOUBLE_EQ(chip.read(8, 0, 0).duration, 30 / c.expectHz);
    // Register 6 takes no writes; the time charged is that of start, one byte and stop, 1 + 9 + 1
    // = 11 bits.
    EXPECT_DOUBLE_EQ(chip.write(6, 1, 0).duration, 11 / c.expectHz);
  }
}

TEST(SimulatedChip, OddTransactionsStayInsideTheRegisterMap) {
  SimulatedChip chip;
  for (U8 reg : {U8{2}, U8{3}, U8{5}, U8{6}, U8{72}, U8{200}, U8{255}}) {
    SCOPED_TRACE(static_cast<int>(reg));
    EXPECT_EQ(chip.write(reg, 1, 0).outcome, Outcome::failed_);
  }
  // A read may not start at these registers, yet a wider read that begins at register 2 passes
  // over 4 to 7 and gets zeros, as below.
  for (U8 reg : {U8{0}, U8{1}, U8{4}, U8{5}, U8{6}, U8{7}}) {
    SCOPED_TRACE(static_cast<int>(reg));
    EXPECT_EQ(chip.read(reg, 1, 0).outcome, Outcome::failed_);
  }
  // The widest reads there are, past the end of every area.
  Transaction t = chip.read(255, 255, 0);
  EXPECT_EQ(t.outcome, Outcome::completed_);
  EXPECT_EQ(t.bytes, std::vector<U8>(255, 0));
  // A read from register 2 walks on through register 3 and beyond.
  Bus bus{chip};
  // A result length of 0 still completes the command and leaves the answer in place for the reads
  // below.
  runCommand(bus, authM, 6, {}, std::nullopt, 0);
  const auto answer = chip.authAnswer({}, std::nullopt);
  Transaction wide = bus.r(2, 10);
  ASSERT_EQ(wide.bytes.size(), 10u);
  // Entry i is register 2 + i: status, id, zeros for 4 to 7, and the answer from register 8 on.
  EXPECT_THAT(wide.bytes, ElementsAre(Sim::ChipStatus::ok, 6, 0, 0, 0, 0, answer[0], answer[1], answer[2], answer[3]));
  // Register 10 is two past the start of the answer, so reading begins at answer[2].
  Transaction mid = bus.r(10, 2);
  EXPECT_THAT(mid.bytes, ElementsAre(answer[2], answer[3]));
}

TEST(SimulatedChip, NegativeOrMissingExecutionTimesCountAsNone) {
  Sim::ChipSettings s;
  s.executionTime[authM] = -1;
  s.executionTime[genRandomNumber] = std::nan("");
  s.defaultExecutionTime = 0.25;
  SimulatedChip chip(s);
  // A bad entry counts as 0 and does not fall back to the default of 0.25.
  EXPECT_EQ(chip.executionTime(authM), 0.0);
  EXPECT_EQ(chip.executionTime(genRandomNumber), 0.0);
  // 0x42 has no entry and takes the default; versionInfo keeps its own, which is there without
  // being set.
  EXPECT_EQ(chip.executionTime(0x42), 0.25);
  EXPECT_EQ(chip.executionTime(versionInfo), 0.002);
}

}  // namespace
