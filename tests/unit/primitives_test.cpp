#include "link/primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/sim_platform.h"

namespace {

constexpr CommTimeouts kSendTimeouts{kMaxDword, 0, 0, 5, 50};
constexpr CommTimeouts kReceiveTimeouts{kMaxDword, 0, 5, 5, 50};

class PrimitivesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPlatform(&sim); }
  void TearDown() override { SetPlatform(nullptr); }

  long EmptyPolls() const {
    const auto log = port.CallLog();
    return std::count(log.begin(), log.end(), "ReadFile 1 -> none");
  }

  SimPlatform sim;
  SimPort port{sim};
};

}  // namespace

// --- PumpWait ---------------------------------------------------------------

TEST_F(PrimitivesTest, WaitOfZeroReturnsBeforeDispatching) {
  int handled = 0;
  sim.onDispatch = [&] { ++handled; };
  PumpWait(0);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(sim.NowMs(), 0u);
}

TEST_F(PrimitivesTest, WaitBlocksForTheTimeLeftInsteadOfSpinning) {
  PumpWait(200);
  EXPECT_EQ(sim.NowMs(), 200u);
  EXPECT_EQ(sim.DispatchTurns(), 1u);
}

TEST_F(PrimitivesTest, WaitDispatchesOnEveryTurnUntilTheFullTime) {
  // Messages keep ending the block early: every turn dispatches, the wait
  // still lasts exactly its time.
  sim.SetMaxBlockMs(7);
  int handled = 0;
  sim.onDispatch = [&] { ++handled; };
  PumpWait(50);
  EXPECT_EQ(sim.NowMs(), 50u);
  EXPECT_EQ(handled, 8);  // 7 x 7 ms, then the last 1 ms
}

TEST_F(PrimitivesTest, WaitAcrossTheCounterWrapLastsItsFullTime) {
  const std::uint32_t starts[] = {0xFFFFFFFFu - 3, 0xFFFFFFFFu, 0xFFFFFFFFu - 49, 0xFFFFFFFFu - 50};
  for (std::uint32_t startTick : starts) {
    SimPlatform clock;
    SetPlatform(&clock);
    clock.SetTickStart(startTick);
    clock.SetMaxBlockMs(3);
    PumpWait(50);
    EXPECT_EQ(clock.NowMs(), 50u) << startTick;
  }
  SetPlatform(&sim);
}

TEST_F(PrimitivesTest, WaitOnACoarseCounterLastsUntilItsNextStep) {
  sim.SetTickStep(16);
  sim.AdvanceTo(3);
  PumpWait(1);
  EXPECT_EQ(sim.NowMs(), 16u);
}

// --- ReceiveLine ------------------------------------------------------------

TEST_F(PrimitivesTest, LineEndsAtItsCrWhichIsDropped) {
  port.SetCommTimeouts(kReceiveTimeouts);
  port.Arrive("ACK\r\r", 0);
  EXPECT_EQ(ReceiveLine(port, 4, 150), "ACK");
  EXPECT_EQ(ReceiveLine(port, 4, 150), "");
  EXPECT_EQ(port.PendingToPc(), 0u);
  EXPECT_EQ(sim.NowMs(), 0u);
}

TEST_F(PrimitivesTest, LengthLimitLosesTheLimitthByte) {
  port.SetCommTimeouts(kReceiveTimeouts);
  port.Arrive("ABCDE\r", 0);
  EXPECT_EQ(ReceiveLine(port, 4, 150), "ABC");
  EXPECT_EQ(ReceiveLine(port, 4, 150), "E");
}

TEST_F(PrimitivesTest, NulAndLfAreOrdinaryBytes) {
  port.SetCommTimeouts(kReceiveTimeouts);
  port.Arrive(std::string("a\0b\nc\r", 6), 0);
  EXPECT_EQ(ReceiveLine(port, 100, 150), std::string("a\0b\nc", 5));
}

TEST_F(PrimitivesTest, SilenceEndsTheLineAfterItsPollsAndItsWindow) {
  // The window is (idle limit + 1) x 15.625 ms: on Windows' default clock
  // that many polls last that long by themselves; on a fine clock the polls
  // go on, about a millisecond apart, until the window is over.
  constexpr std::uint64_t kWindowsTickUs = 15625;
  struct Case {
    const char* name;
    std::uint64_t tickUs;
    CommTimeouts timeouts;
    std::int32_t idleLimit;
    long emptyPolls;
    std::uint64_t lasts;
  };
  const Case cases[] = {
      {"coarse, send, handshake", kWindowsTickUs, kSendTimeouts, 150, 151, 2360},
      {"coarse, receive, handshake", kWindowsTickUs, kReceiveTimeouts, 150, 151, 2360},
      {"coarse, receive, record", kWindowsTickUs, kReceiveTimeouts, 10, 11, 172},
      {"coarse, send, reply", kWindowsTickUs, kSendTimeouts, 50, 51, 797},
      {"fine, send, handshake", 1000, kSendTimeouts, 150, 2359, 2359},
      {"fine, send, reply", 1000, kSendTimeouts, 50, 796, 796},
      {"fine, receive, record", 1000, kReceiveTimeouts, 10, 29, 174},  // 6 ms a poll
      {"negative limit: one poll", 1000, kSendTimeouts, -1, 1, 1},
  };
  for (const Case& c : cases) {
    SimPlatform clock;
    SetPlatform(&clock);
    clock.SetTickStepUs(c.tickUs);
    SimPort silent(clock);
    silent.SetCommTimeouts(c.timeouts);
    EXPECT_EQ(ReceiveLine(silent, 4, c.idleLimit), "") << c.name;
    const auto log = silent.CallLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ReadFile 1 -> none"), c.emptyPolls) << c.name;
    EXPECT_EQ(clock.NowMs(), c.lasts) << c.name;
  }
  SetPlatform(&sim);
}

TEST_F(PrimitivesTest, SilenceAfterBytesDropsTheLastOne) {
  port.SetCommTimeouts(kReceiveTimeouts);
  port.Arrive("AB", 0);
  EXPECT_EQ(ReceiveLine(port, 100, 150), "A");
  EXPECT_GE(sim.NowMs(), ReplyWindowMs(150));
}

TEST_F(PrimitivesTest, AnAwaitedLineWaitsLongerOnlyForItsFirstByte) {
  // First byte at 300 ms, inside the stretched window (idle 40: 640 ms);
  // after it the record's window (idle 10: 171 ms) ends the line.
  port.SetCommTimeouts(kReceiveTimeouts);
  port.Arrive("AB", 300);
  EXPECT_EQ(ReceiveAwaitedLine(port, 100, 10, 40), "A");
  EXPECT_GE(sim.NowMs(), 300 + ReplyWindowMs(10));
  EXPECT_LT(sim.NowMs(), 300 + ReplyWindowMs(40));

  SimPort plain(sim);
  plain.SetCommTimeouts(kReceiveTimeouts);
  const std::uint64_t t = sim.NowMs();
  plain.Arrive("AB", t + 300);
  EXPECT_EQ(ReceiveLine(plain, 100, 10), "");
  EXPECT_LT(sim.NowMs(), t + 300);
}

TEST_F(PrimitivesTest, EveryByteStartsTheSilenceAnew) {
  // Idle limit 3: a window of 62 ms (on the coarse clock, the poll that
  // sees a byte may come up to a step later). Bytes 40 ms apart keep the
  // line going however long it gets, on either clock; a gap of 80 ms ends it.
  for (const std::uint64_t tickUs : {1000u, 15625u}) {
    SimPlatform clock;
    SetPlatform(&clock);
    clock.SetTickStepUs(tickUs);
    SimPort p(clock);
    p.SetCommTimeouts(kSendTimeouts);
    p.Arrive("ABCD", 0, 40);
    p.Arrive("\r", 160);
    EXPECT_EQ(ReceiveLine(p, 100, 3), "ABCD") << tickUs;

    SimPort gap(clock);
    gap.SetCommTimeouts(kSendTimeouts);
    const std::uint64_t t = clock.NowMs();
    gap.Arrive("AB", t, 40);
    gap.Arrive("C\r", t + 40 + 80);
    EXPECT_EQ(ReceiveLine(gap, 100, 3), "A") << tickUs;
  }
  SetPlatform(&sim);
}

TEST_F(PrimitivesTest, AByteAfterIdleLimitEmptyPollsKeepsTheLineGoing) {
  // On Windows' clock the window is exactly idle limit + 1 polls: a byte
  // after idle-limit empty polls in a row still counts.
  sim.SetTickStepUs(15625);
  port.SetCommTimeouts(kSendTimeouts);
  port.Arrive("A", 0);
  port.Arrive("B\r", 3 * 15625 / 1000 + 1);  // after the third empty poll
  EXPECT_EQ(ReceiveLine(port, 100, 3), "AB");
}

TEST_F(PrimitivesTest, OnACoarserClockThePollCountStillDecides) {
  // A step of 31.25 ms: the window of idle limit 3 (62 ms) is over after two
  // polls, so only the count of empty polls since the last byte keeps the
  // line going.
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> arrivals;
    std::string line;
  };
  const Case cases[] = {
      {{{"A", 0}, {"B\r", 70}}, "AB"},                // the third empty poll is not yet too many
      {{{"A", 0}, {"B", 70}, {"C\r", 160}}, "ABC"},  // B starts the count anew
  };
  for (const Case& c : cases) {
    SimPlatform clock;
    SetPlatform(&clock);
    clock.SetTickStepUs(31250);
    SimPort p(clock);
    p.SetCommTimeouts(kSendTimeouts);
    for (const auto& [bytes, at] : c.arrivals) p.Arrive(bytes, at);
    EXPECT_EQ(ReceiveLine(p, 100, 3), c.line);
  }
  SetPlatform(&sim);
}

TEST_F(PrimitivesTest, AFailedReadDropsWhatWasGathered) {
  port.SetCommTimeouts(kReceiveTimeouts);
  port.Arrive("AB", 0);
  port.Arrive("C\r", 20);
  port.Fail(SimCall::ReadFile, 4);  // after A, B and one empty poll
  EXPECT_EQ(ReceiveLine(port, 100, 150), "");
  EXPECT_EQ(port.CallLog(),
            (std::vector<std::string>{"SetCommTimeouts MAXDWORD 0 5 5 50", "ReadFile 1 -> 0x41",
                                      "ReadFile 1 -> 0x42", "ReadFile 1 -> none", "ReadFile 1 -> fails"}));
}

// --- SendText ---------------------------------------------------------------

TEST_F(PrimitivesTest, SendTextWritesOnceAndWaitsForTransmitEmpty) {
  const std::string full(256, 'x');
  struct Case {
    const char* name;
    std::string text;
    bool wait;
    std::uint32_t writeLimit;
    bool writeFails;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"empty", "", true, 0, false, {"SetCommMask EV_TXEMPTY"}},
      {"frame", "abc\x01\x26\r", true, 0, false,
       {"SetCommMask EV_TXEMPTY", "WriteFile abc\\x01&\\r @9600", "WaitCommEvent"}},
      {"no wait", "OVER\r", false, 0, false, {"SetCommMask EV_TXEMPTY", "WriteFile OVER\\r @9600"}},
      {"256 bytes", full, true, 0, false,
       {"SetCommMask EV_TXEMPTY", "WriteFile " + full + " @9600", "WaitCommEvent"}},
      {"257 bytes refused", full + "y", true, 0, false, {"SetCommMask EV_TXEMPTY"}},
      {"short write", "ACK\r", true, 2, false, {"SetCommMask EV_TXEMPTY", "WriteFile ACK\\r @9600 -> 2"}},
      {"failed write", "ACK\r", true, 0, true, {"SetCommMask EV_TXEMPTY", "WriteFile ACK\\r @9600 -> fails"}},
  };
  for (const Case& c : cases) {
    SimPort p(sim);
    if (c.writeLimit) p.LimitWrites(c.writeLimit);
    if (c.writeFails) p.Fail(SimCall::WriteFile);
    SendText(p, c.text, c.wait);
    EXPECT_EQ(p.CallLog(), c.log) << c.name;
  }
  EXPECT_EQ(sim.NowMs(), 0u);
}

TEST_F(PrimitivesTest, SendTextPutsTheWholeTextOnTheWire) {
  const std::string full(256, '\xA5');
  SendText(port, full, true);
  EXPECT_EQ(port.Written(), full);
  SendText(port, full + "!", true);
  EXPECT_EQ(port.Written(), full);
}

// --- DrainUntilQuiet ---------------------------------------------------------

TEST_F(PrimitivesTest, DrainGoesOnWhileBytesKeepComingAndStopsAtThePause) {
  // A byte every 10 ms for 90 ms, quiet measured from the last one: all of
  // them, and it ends one quiet time after the last.
  port.SetCommTimeouts(kReceiveTimeouts);
  port.Arrive("abcdefghij", 0, 10);
  EXPECT_EQ(DrainUntilQuiet(port, 15, 1000), "abcdefghij");
  EXPECT_GE(sim.NowMs(), 90u + 15);
  EXPECT_LE(sim.NowMs(), 90u + 15 + 6);
}

TEST_F(PrimitivesTest, DrainOfALineThatNeverGoesQuietEndsAtItsLimit) {
  port.SetCommTimeouts(kReceiveTimeouts);
  port.Arrive(std::string(200, 'x'), 0, 2);
  const std::string dropped = DrainUntilQuiet(port, 15, 50);
  EXPECT_GE(sim.NowMs(), 50u);
  EXPECT_LE(sim.NowMs(), 56u);
  EXPECT_LT(dropped.size(), 30u);
  EXPECT_GT(port.PendingToPc(), 0u);
}
