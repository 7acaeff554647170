// The simulated collector's state machine, driven byte by byte on a
// simulated clock, as the simulated serial port and the pty program drive it:
// its sessions each way, its capacity, the request words.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/collector-sim/collector_sim.h"
#include "tools/collector-sim/sim_records.h"
#include "unit/collector_sim_pc.h"

namespace {

using namespace std::string_literals;

// Bytes are added as unsigned values into 16 bits and the sum is split in halves: "abc" is 97 + 98
// + 99 = 294 = 256 + 38, so 1 and 38. A half of 13 becomes 14, because a CR inside a frame would
// end it early. Thirteen 0xFF and a 0x1A make 3315 + 26 = 0x0D0D, which changes both halves.
TEST(SimChecksumTest, SumsBytesAndNeverGivesCr) {
  const struct {
    std::string bytes;
    std::uint8_t high, low;
  } cases[] = {
      {"abc", 1, 38},
      {"", 0, 0},
      {"\x06\x07", 0, 14},                            // low 13 goes as 14
      {std::string(13, '\xFF') + "\x1A", 14, 14},     // 0x0D0D
      {std::string(257, '\xFF') + "\x01", 0, 0},      // the sum wraps at 65536
  };
  for (const auto& c : cases) {
    const SimChecksum sum = SimRecordChecksum(c.bytes);
    EXPECT_EQ(sum.high, c.high) << c.bytes.size();
    EXPECT_EQ(sum.low, c.low) << c.bytes.size();
  }
}

// The PC's ACK after the handshake asks for the first frame; from then on an ACK moves to the next
// one and a NAK repeats the last.
TEST(CollectorSimTest, ReceiveDeliversFramesResendsOnNakAndEndsWithOver) {
  CollectorConfig config;
  config.records = {"abc", ""};
  CollectorSim sim(config);
  Pc pc(sim);

  pc.Say("GETD\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("ACK\r");
  // Lead "0" (48) + "abc" = 342: low 0x56, high 0x01.
  EXPECT_EQ(pc.Heard(), "0abc\x56\x01\r");
  pc.Say("NAK\r");
  EXPECT_EQ(pc.Heard(), "0abc\x56\x01\r");
  pc.Say("ACK\r");
  // The s suffix matters: the high half is a zero byte, and a plain literal would end there,
  // without the CR.
  EXPECT_EQ(pc.Heard(), "0\x30\x00\r"s);  // the empty record: sum of the lead alone
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "OVER\r");
  EXPECT_EQ(sim.Stats().sessionsDone, 0u);
  pc.Say("NAK\r");  // the PC's closing NAK: nothing more is sent
  EXPECT_EQ(pc.Heard(), "");

  const CollectorStats& s = sim.Stats();
  EXPECT_EQ(s.sessionsDone, 1u);
  EXPECT_EQ(s.handshakes, 1u);
  EXPECT_EQ(s.recordsSent, 2u);
  EXPECT_EQ(s.framesResent, 1u);
  EXPECT_EQ(s.recordsDelivered, 2u);
  // Two NAKs were said but one is counted: the closing one ends the session and asks for nothing.
  EXPECT_EQ(s.naksIn, 1u);
  EXPECT_EQ(s.oversSent, 1u);
}

// Delivery does not use the records up: a new GETD starts again from the first one.
TEST(CollectorSimTest, EachReceiveSessionDeliversAllRecordsAgain) {
  CollectorConfig config;
  config.records = GenerateRecords(3, 12);
  CollectorSim sim(config);
  Pc pc(sim);
  EXPECT_EQ(PcReceive(pc), config.records);
  EXPECT_EQ(PcReceive(pc), config.records);
  EXPECT_EQ(sim.Stats().sessionsDone, 2u);
}

TEST(CollectorSimTest, OverWithoutClosingNakEndsTheSessionAfterASecond) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "ACK\rOVER\r");
  // pc.now is already 1,000 microseconds past the moment the ACK was said, so going 10,000 back
  // puts this tick 9,000 short of that moment plus kOverSettleUs.
  sim.Tick(pc.now + kOverSettleUs - 10'000);
  EXPECT_EQ(sim.Stats().sessionsDone, 0u);
  sim.Tick(pc.now + kOverSettleUs);
  EXPECT_EQ(sim.Stats().sessionsDone, 1u);
}

TEST(CollectorSimTest, AcceptsTheRequestWordsItIsSetFor) {
  const struct {
    SimRequestWords words;
    const char* word;
    bool answered;
  } cases[] = {
      {SimRequestWords::Both, "GETD\r", true},         {SimRequestWords::Both, "READ\r", true},
      {SimRequestWords::Both, "METROL\r", true},       {SimRequestWords::Both, "CIPHER\r", true},
      {SimRequestWords::Standard, "GETD\r", true},     {SimRequestWords::Standard, "METROL\r", true},
      {SimRequestWords::Standard, "READ\r", false},    {SimRequestWords::Standard, "CIPHER\r", false},
      {SimRequestWords::Metrologic, "READ\r", true},   {SimRequestWords::Metrologic, "CIPHER\r", true},
      {SimRequestWords::Metrologic, "GETD\r", false},  {SimRequestWords::Metrologic, "METROL\r", false},
      {SimRequestWords::Both, "getd\r", false},        {SimRequestWords::Both, "GETD\n", false},
  };
  for (const auto& c : cases) {
    CollectorConfig config;
    config.words = c.words;
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say(c.word);
    EXPECT_EQ(pc.Heard(), c.answered ? "ACK\r" : "") << c.word << " " << int(c.words);
  }
}

TEST(CollectorSimTest, SendStoresValidFramesAndRejectsBadOnes) {
  CollectorConfig config;
  config.badFrameReply = "ERR";
  CollectorSim sim(config);
  Pc pc(sim);

  pc.Say("CIPHER\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  // From the PC the high half comes first and there is no lead byte; the receive frames have a
  // lead byte and put the low half first.
  pc.Say("abc\x01\x26\r");  // "abc": high 1, low 38
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("abc\x26\x01\r");  // halves swapped
  EXPECT_EQ(pc.Heard(), "ERR\r");
  pc.Say("x\r");  // too short for a checksum
  EXPECT_EQ(pc.Heard(), "ERR\r");
  pc.Say("\x06\x07\x00\x0E\r"s);  // sums to 13: low sent as 14
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("\x00\x00\r"s);  // the empty record
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("OVER\r");
  EXPECT_EQ(pc.Heard(), "");

  EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"abc", "\x06\x07", ""}));
  const CollectorStats& s = sim.Stats();
  EXPECT_EQ(s.framesIn, 5u);
  EXPECT_EQ(s.recordsStored, 3u);
  EXPECT_EQ(s.badFrames, 2u);
  // Judged by place, not content: "x" follows the first ERR and the 0x06 0x07 frame the second,
  // and both count though neither repeats what was refused.
  EXPECT_EQ(s.resendsIn, 2u);  // each frame after a bad-frame reply
  EXPECT_EQ(s.duplicates, 0u);
  EXPECT_EQ(s.oversIn, 1u);
  EXPECT_EQ(s.sessionsDone, 1u);
}

// A capacity of 0 sets no limit, which is why the second case can store r1. A fullAfter of 1
// refuses r2, and 0 refuses r1 already.
TEST(CollectorSimTest, FullAtCapacityOrAfterTheFault) {
  const struct {
    std::uint64_t capacity;
    std::optional<std::uint64_t> fullAfter;
    std::size_t stored;
    std::uint64_t fullFaults;
  } cases[] = {
      {2, std::nullopt, 2, 0},
      {0, 1, 1, 1},
      {0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    CollectorConfig config;
    config.capacity = c.capacity;
    config.faults.fullAfter = c.fullAfter;
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("METROL\r");
    std::string replies;
    for (const char* r : {"r1", "r2", "r3"}) {
      pc.Say(SendFrame(r));
      replies += pc.Heard();
    }
    std::string expected;
    for (std::size_t i = 0; i < c.stored; ++i) expected += "ACK\r";
    expected += "FULL\r";  // and the session is over: the third frame is ignored
    EXPECT_EQ(replies, "ACK\r" + expected) << c.capacity;
    EXPECT_EQ(sim.Stored().size(), c.stored);
    EXPECT_EQ(sim.Stats().fullSent, 1u);
    // A FULL forced by the fault counts here, one from a store at its capacity does not.
    EXPECT_EQ(sim.Stats().injected.full, c.fullFaults);
    EXPECT_EQ(sim.Stats().sessionsDone, 1u);
  }
}

TEST(CollectorSimTest, CapacityCountsAcrossSessions) {
  CollectorConfig config;
  config.capacity = 3;
  CollectorSim sim(config);
  Pc pc(sim);
  PcSend(pc, {"a", "b"});
  pc.Say("METROL\r");
  pc.Say(SendFrame("c"));
  pc.Say(SendFrame("d"));
  // PcSend has read its own answers, so these are for METROL, "c" and "d": the two records of the
  // first session leave room for one.
  EXPECT_EQ(pc.Heard(), "ACK\rACK\rFULL\r");
  EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"a", "b", "c"}));
}

// Equal content alone does not make a duplicate: with each ACK arriving whole, the same text again
// is a new record.
TEST(CollectorSimTest, EqualRecordsAfterACleanAckAreNotDuplicates) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  PcSend(pc, {"same", "same", "same"});
  EXPECT_EQ(sim.Stored().size(), 3u);
  EXPECT_EQ(sim.Stats().duplicates, 0u);
  EXPECT_EQ(sim.Stats().resendsIn, 0u);
}

// The second record is stored, but the line goes dead before its ACK, so the PC cannot tell that
// it was kept. The two ACKs heard are for METROL and "a"; later input, even a request word, gets
// no answer.
TEST(CollectorSimTest, HangsUpAfterNRecords) {
  CollectorConfig config;
  config.faults.hangupAfter = 2;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("METROL\r");
  pc.Say(SendFrame("a"));
  EXPECT_FALSE(sim.HungUp());
  pc.Say(SendFrame("b"));
  EXPECT_TRUE(sim.HungUp());
  EXPECT_EQ(pc.Heard(), "ACK\rACK\r");  // none for the second record
  pc.Say(SendFrame("c"));
  pc.Say("METROL\r");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stats().injected.hangup, 1u);
  EXPECT_EQ(sim.Stored().size(), 2u);
}

TEST(CollectorSimTest, ARequestWordStartsAfreshInAnyState) {
  CollectorConfig config;
  config.records = {"a", "b"};
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  pc.Heard();
  pc.Say("GETD\r");  // the PC gave up and starts again
  pc.Say("ACK\r");
  // The record after the restart is "a" again, not "b", since GETD goes back to the first. Its sum
  // is 48 + 97 = 145 = 0x91.
  EXPECT_EQ(pc.Heard(), "ACK\r0a\x91\x00\r"s);
}

TEST(CollectorSimTest, OverlongLinesAreCutAndRejected) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  pc.Say("METROL\r");
  // With its two checksum bytes the line is kSimMaxLine + 12 bytes long before the CR, and it gets
  // a single NAK as a whole.
  pc.Say(SendFrame(std::string(kSimMaxLine + 10, 'x')));
  EXPECT_EQ(pc.Heard(), "ACK\rNAK\r");
  EXPECT_TRUE(sim.Stored().empty());
}

TEST(CollectorSimTest, TraceWhenAsked) {
  CollectorSim sim(CollectorConfig{});
  std::vector<std::string> lines;
  sim.SetTrace([&lines](const std::string& line) { lines.push_back(line); });
  Pc pc(sim);
  // Set before the first byte, since trace lines carry the simulated time in milliseconds: 1500
  // microseconds prints as 1.500, for the answer as well.
  pc.now = 1500;
  pc.Say("GETD\r");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "       1.500 pc> \"GETD\\r\"");
  EXPECT_EQ(lines[1], "       1.500 col> 115200 \"ACK\\r\"");
}

}  // namespace
