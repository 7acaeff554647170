// The simulated collector's dock: the probe, the speed it relays, and the
// pacing of the bytes each way.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/collector-sim/collector_sim.h"
#include "unit/collector_sim_pc.h"

namespace {

using namespace std::string_literals;

TEST(CollectorSimTest, DockAnswersTheProbeOnlyAtItsRateAndRelaysAtTheProgrammedRate) {
  CollectorConfig config;
  config.records = {"x"};
  config.dockRate = 57600;
  CollectorSim sim(config);
  Pc pc(sim);

  for (const std::uint32_t trial : {9600u, 38400u}) {
    // Half a second of quiet comes before each trial byte, because a probe close behind other
    // bytes is taken as data and would prove nothing about the rate.
    pc.now += 500'000;
    pc.rate = trial;
    pc.Say("\x0F");
    EXPECT_EQ(pc.Heard(), "") << trial;
  }
  pc.now += 500'000;
  pc.rate = 57600;
  pc.Say("\x0F");
  ASSERT_EQ(pc.Heard(), "\x0F");
  EXPECT_EQ(pc.bytes.back().rate, 57600u);
  // The programming sequence comes in three separate writes, so the dock has to keep its place in
  // it from one to the next. It answers none of them, and the digit 4 selects 38400.
  pc.Say("\x07");
  pc.Say("4");
  pc.Say("Q");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stats().dockProbes, 1u);
  EXPECT_EQ(sim.Stats().dockPrograms, 1u);

  pc.Say("GETD\r");  // still at 57600: lost
  EXPECT_EQ(pc.Heard(), "");
  pc.rate = 38400;
  pc.Say("GETD\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  EXPECT_EQ(pc.bytes.back().rate, 38400u);
  EXPECT_EQ(sim.Stats().lostRateIn, 2u + 5u);  // two probes, one request word
  EXPECT_EQ(sim.Stats().lineRate, 38400u);
}

TEST(CollectorSimTest, DockSpeedDigits) {
  const struct {
    char digit;
    std::uint32_t relay;
  } cases[] = {{'2', 9600}, {'3', 19200}, {'4', 38400}, {'5', 57600}, {'6', 115200},
               {'\x07', 9600}};  // no digit for the rate: the relay rate stays
  // A new collector for each case, so that no relay rate carries over from the digit before.
  for (const auto& c : cases) {
    CollectorConfig config;
    config.dockRate = 9600;
    CollectorSim sim(config);
    Pc pc(sim);
    pc.rate = 9600;
    pc.Say("\x0F");
    pc.Say(std::string{'\x07', c.digit, 'Q'});
    EXPECT_EQ(pc.Heard(), "\x0F");
    pc.rate = c.relay;
    pc.Say("GETD\r");
    EXPECT_EQ(pc.Heard(), "ACK\r") << int(c.digit);
  }
}

TEST(CollectorSimTest, DockAnswersTheProbeOnlyAfterAPause) {
  CollectorConfig config;
  config.dockRate = 9600;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.rate = 9600;
  pc.Say("\x0F", 1000);  // the first byte of all: after silence
  // The literal is split because a hex escape takes in every hex digit after it: "\x072Q" would be
  // the byte 0x72 and a Q.
  pc.Say("\x07" "2Q", 1000);
  EXPECT_EQ(pc.Heard(), "\x0F");
  // Sent 1 ms after the Q. The clock then moves on by exactly kDockQuietUs, so the next probe also
  // checks that a gap of just that length counts as a pause.
  pc.Say("\x0F", kDockQuietUs);  // close behind other bytes: data
  EXPECT_EQ(pc.Heard(), "");
  pc.Say("\x0F");  // after a pause
  EXPECT_EQ(pc.Heard(), "\x0F");
  EXPECT_EQ(sim.Stats().dockProbes, 2u);
}

TEST(CollectorSimTest, WithoutADockProbesAndALoneCrAreIgnored) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  for (const std::uint32_t trial : {9600u, 38400u, 57600u, 115200u}) {
    pc.rate = trial;
    pc.Say("\x0F", 500'000);
  }
  // Neither the four probes nor this empty line may draw a reply or spoil the request word after
  // them: one ACK is all the PC hears.
  pc.Say("\r");
  pc.Say("METROL\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  EXPECT_EQ(sim.Stats().lineRate, 115200u);
}

TEST(CollectorSimTest, FixedCollectorRateLosesBytesAtAnotherRate) {
  CollectorConfig config;
  config.collectorRate = 9600;
  CollectorSim sim(config);
  Pc pc(sim);
  // All five bytes are lost, CR included, so nothing of this line is left to run into the second
  // GETD.
  pc.Say("GETD\r");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stats().lostRateIn, 5u);
  pc.rate = 9600;
  pc.Say("GETD\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  EXPECT_EQ(pc.bytes.back().rate, 9600u);
}

TEST(CollectorSimTest, PacingTakesTenBitTimesPerByteEachWay) {
  CollectorConfig config;
  config.pace = true;
  CollectorSim sim(config);
  Pc pc(sim);
  // 10 bits / 9600 = 1041.7 us, rounded up.
  pc.rate = 9600;  // 1042 us a byte
  pc.Say("GETD\r", 0);
  ASSERT_EQ(pc.bytes.size(), 4u);
  // The CR is in at 5 x 1042; the reply follows byte by byte.
  const std::uint64_t expected[] = {6252, 7294, 8336, 9378};
  // The request is in at 5210 and the first reply byte is stamped 6252, one byte time later: a
  // stamp marks the end of its byte. The fourth is 5210 + 4 x 1042 = 9378.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pc.bytes[i].timeUs, expected[i]) << i;
}

TEST(CollectorSimTest, WithoutPacingRepliesComeAtOnce) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  // A start other than zero shows that the stamps follow the PC's clock.
  pc.now = 7000;
  pc.Say("GETD\r");
  ASSERT_EQ(pc.bytes.size(), 4u);
  for (const SimByte& b : pc.bytes) EXPECT_EQ(b.timeUs, 7000u);
}

}  // namespace
