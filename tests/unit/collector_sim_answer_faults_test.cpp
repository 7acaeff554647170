// The simulated collector's own faults: late and slow answers, a failed
// handshake, silence, and the duplicates a corrupted ACK leaves.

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

TEST(CollectorSimTest, LateRepliesComeLaterAndOnlyAsOftenAsAsked) {
  CollectorConfig config;
  config.faults.lateMs = 300;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.now = 1000;
  pc.Say("GETD\r");
  ASSERT_EQ(pc.Heard(), "ACK\r");
  EXPECT_EQ(pc.bytes.front().timeUs, 301'000u);
  EXPECT_EQ(sim.Stats().injected.late, 1u);

  config.faults.lateProb = 0.5;
  config.faults.seed = 5;
  CollectorSim some(config);
  Pc pc2(some);
  for (int i = 0; i < 100; ++i) pc2.Say("READ\r", 1000);
  std::uint64_t late = 0;
  std::uint64_t sentAt = 0;
  for (std::size_t i = 0; i < pc2.bytes.size(); i += 4) {
    if (pc2.bytes[i].timeUs >= sentAt + 300'000) ++late;
    sentAt += 1000;
  }
  EXPECT_EQ(some.Stats().injected.late, late);
  EXPECT_GT(late, 20u);
  EXPECT_LT(late, 80u);
}

TEST(CollectorSimTest, ASlowCollectorAnswersItsLinesOneAfterAnother) {
  // Three lines in quick succession: each is taken up once the reply before
  // it is out, and answered 100 ms after that.
  CollectorConfig config;
  config.records = {"a"};
  config.faults.replyDelayMs = 100;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r", 1000);
  pc.Say("ACK\r", 1000);
  pc.Say("NAK\r", 1000);
  ASSERT_EQ(pc.bytes.size(), 4u + 5u + 5u);
  EXPECT_EQ(pc.Heard(), "ACK\r0a" + std::string("\x91\0\r", 3) + "0a" + std::string("\x91\0\r", 3));
  EXPECT_EQ(pc.bytes[0].timeUs, 100'000u);            // GETD at 0
  EXPECT_EQ(pc.bytes[4].timeUs, 200'000u);            // ACK at 1 ms waited for the ACK to go out
  EXPECT_EQ(pc.bytes[9].timeUs, 300'000u);            // and NAK for the frame
  EXPECT_EQ(sim.Stats().framesResent, 1u);
}

TEST(CollectorSimTest, HandshakeFaults) {
  CollectorConfig config;
  config.faults.noHandshake = true;
  CollectorSim silent(config);
  Pc pc(silent);
  pc.Say("GETD\r");
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(silent.Stats().injected.noHandshake, 2u);
  EXPECT_EQ(silent.Stats().handshakes, 0u);

  config.faults.noHandshake = false;
  config.faults.handshakeText = "BUSY";
  CollectorSim busy(config);
  Pc pc2(busy);
  pc2.Say("METROL\r");
  EXPECT_EQ(pc2.Heard(), "BUSY\r");
  EXPECT_EQ(busy.Stats().injected.handshakeText, 1u);
}

TEST(CollectorSimTest, SilentAfterNRecordsUntilTheNextSession) {
  CollectorConfig config;
  config.records = {"a", "b", "c"};
  config.faults.silentAfter = 1;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "ACK\r0a\x91\x00\r"s);
  pc.Say("ACK\r");
  pc.Say("NAK\r");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stats().injected.silent, 1u);

  // Send side: silent after the first record stored, no ACK for it.
  pc.Say("METROL\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say(SendFrame("r1"));
  pc.Say(SendFrame("r1"));
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stored(), std::vector<std::string>{"r1"});
}

TEST(CollectorSimTest, CorruptedAcksMakeDuplicatesThatAreCounted) {
  const auto run = [](std::uint64_t seed) {
    CollectorConfig config;
    config.faults.seed = seed;
    config.faults.corruptAck = 0.3;
    CollectorSim sim(config);
    std::vector<std::string> trace;
    sim.SetTrace([&trace](const std::string& line) { trace.push_back(line); });
    Pc pc(sim);
    const std::vector<std::string> records = GenerateRecords(100, 8);
    PcSend(pc, records);
    const CollectorStats& s = sim.Stats();
    EXPECT_GT(s.injected.corruptAck, 10u);
    EXPECT_EQ(s.duplicates, s.injected.corruptAck);
    EXPECT_EQ(s.resendsIn, s.injected.corruptAck);
    EXPECT_EQ(sim.Stored().size(), records.size() + s.duplicates);
    // The trace names each duplicate's place; without them the list is whole.
    std::vector<std::string> unique = sim.Stored();
    std::uint64_t named = 0;
    for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
      const std::size_t at = it->find("duplicate stored as record ");
      if (at == std::string::npos) continue;
      const std::size_t k = std::stoul(it->substr(at + 27));
      if (k < 2 || k > unique.size()) {
        ADD_FAILURE() << *it;
        continue;
      }
      EXPECT_EQ(unique[k - 1], unique[k - 2]);
      unique.erase(unique.begin() + static_cast<std::ptrdiff_t>(k - 1));
      ++named;
    }
    EXPECT_EQ(named, s.duplicates);
    EXPECT_EQ(unique, records);
    return sim.Stored();
  };
  EXPECT_EQ(run(21), run(21));
  EXPECT_NE(run(21), run(22));
}

TEST(CollectorSimTest, AResendDamagedOnTheWayStillCountsAsADuplicate) {
  // The ACK of "a" is damaged, so the PC sends "a" again; that frame is
  // damaged too (NAK), and the third sending is stored once more.
  CollectorConfig config;
  config.faults.corruptAck = 1;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("METROL\r");
  pc.Say(SendFrame("a"));
  std::string damaged = SendFrame("a");
  damaged[0] = 'b';
  pc.Say(damaged);
  pc.Say(SendFrame("a"));
  EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(sim.Stats().badFrames, 1u);
  EXPECT_EQ(sim.Stats().duplicates, 1u);
}

TEST(CollectorSimTest, AFrameSentAgainBeforeItsAckWentOutIsADuplicate) {
  // The program's clock ran on while the collector was kept from reading:
  // its wait ran out and it sent the frame again before the first ACK could
  // go out. Both copies come in at once.
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  pc.Say("METROL\r");
  pc.Say(SendFrame("a") + SendFrame("a"));
  pc.Say(SendFrame("b"));
  pc.Say(SendFrame("b"));  // after b's ACK: a new record that is the same
  EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"a", "a", "b", "b"}));
  EXPECT_EQ(sim.Stats().duplicates, 1u);

  // Damaged copies of "c" come in at once: the PC did not wait for the NAK
  // of the first, so it reads each NAK a step late and sends "c" once more
  // after the ACK of the first intact copy.
  std::string damaged = SendFrame("c");
  damaged[0] = 'x';
  pc.Say(damaged + damaged);
  pc.Say(SendFrame("c"));
  pc.Say(SendFrame("c"));
  EXPECT_EQ(sim.Stored().size(), 6u);
  EXPECT_EQ(sim.Stats().duplicates, 2u);
}

TEST(CollectorSimTest, AnAckQueuedBehindALateOneIsLateAndItsResendCounted) {
  // The ACK of a frame comes late; the PC gives up and sends the frame again
  // twice. The second ACK is not late by itself but waits behind the first
  // on the line, so it too comes after the PC gave up: both resends are
  // duplicates the collector could not avoid.
  CollectorConfig config;
  config.faults.lateMs = 200;
  config.faults.lateProb = 0.5;
  const auto run = [&config](std::uint64_t seed, std::vector<std::uint64_t>* lateAfter) {
    config.faults.seed = seed;
    auto sim = std::make_unique<CollectorSim>(config);
    Pc pc(*sim);
    pc.Say("METROL\r", 1000);
    lateAfter->push_back(sim->Stats().injected.late);
    for (int i = 0; i < 3; ++i) {
      pc.Say(SendFrame("a"), 60'000);  // the PC waits 50 ms, then sends again
      lateAfter->push_back(sim->Stats().injected.late);
    }
    pc.Say(SendFrame("b"));
    return sim;
  };
  // A seed where only the ACK of the first frame is late by itself.
  std::unique_ptr<CollectorSim> sim;
  for (std::uint64_t seed = 1; seed < 1000 && !sim; ++seed) {
    std::vector<std::uint64_t> late;
    auto candidate = run(seed, &late);
    if (late == std::vector<std::uint64_t>{0, 1, 1, 1}) sim = std::move(candidate);
  }
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->Stored(), (std::vector<std::string>{"a", "a", "a", "b"}));
  EXPECT_EQ(sim->Stats().duplicates, 2u);
}

}  // namespace
