// The simulated line is what the link's tests stand on: its read time-outs
// and its rate model are checked here once.
#include "support/sim_platform.h"

#include <gtest/gtest.h>

namespace {

std::uint32_t ReadOne(SimPort& port, std::uint8_t& byte) {
  std::uint32_t got = 0;
  EXPECT_TRUE(port.ReadFile(&byte, 1, got));
  return got;
}

}  // namespace

TEST(SimPort, ReadMovesTheClockToTheByteOrTheTimeOut) {
  struct Case {
    CommTimeouts timeouts;
    std::uint64_t byteAt;
    std::uint32_t got;
    std::uint64_t endsAt;
  };
  const Case cases[] = {
      {{kMaxDword, 0, 0, 0, 0}, 10, 0, 0},      // immediate: no wait at all
      {{kMaxDword, 0, 5, 0, 0}, 10, 0, 5},      // gives up after 5 ms
      {{kMaxDword, 0, 250, 0, 0}, 10, 1, 10},   // takes the byte when it comes
      {{kMaxDword, 0, 250, 0, 0}, 250, 1, 250}, // on the last millisecond
      {{kMaxDword, 0, 250, 0, 0}, 251, 0, 250},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    SimPort port(sim);
    port.SetCommTimeouts(c.timeouts);
    port.Arrive("x", c.byteAt);
    std::uint8_t b = 0;
    EXPECT_EQ(ReadOne(port, b), c.got) << c.byteAt;
    EXPECT_EQ(sim.NowMs(), c.endsAt) << c.byteAt;
  }
}

TEST(SimPort, ByteAtAnotherRateIsLost) {
  SimPlatform sim;
  SimPort port(sim);
  port.SetCommTimeouts({kMaxDword, 0, 250, 0, 0});
  port.Arrive("a", 1, 0, 57600);
  port.Arrive("b", 2, 0, 9600);
  std::uint8_t b = 0;
  EXPECT_EQ(ReadOne(port, b), 1u);
  EXPECT_EQ(b, 'b');
  EXPECT_EQ(port.Wire(), (std::vector<WireByte>{{true, 1, 'a', 57600, true}, {true, 2, 'b', 9600, false}}));
}

TEST(SimPort, ScriptPeerRepliesToWhatThePcWrote) {
  SimPlatform sim;
  SimPort port(sim);
  ScriptPeer peer;
  peer.Then("AB\r", "ACK\r", 3, 1).Then("X", "Y");
  port.SetPeer(&peer);
  port.SetCommTimeouts({kMaxDword, 0, 250, 0, 0});
  std::uint32_t written = 0;
  const std::uint8_t out[] = {'A', 'B', '\r'};
  ASSERT_TRUE(port.WriteFile(out, 3, written));
  std::string in;
  std::uint8_t b = 0;
  while (ReadOne(port, b) == 1) in += static_cast<char>(b);
  EXPECT_EQ(in, "ACK\r");
  EXPECT_EQ(port.Wire().back().atMs, 6u);
  EXPECT_FALSE(peer.Finished());
  EXPECT_EQ(peer.Heard(), "AB\r");
}

TEST(SimPort, VanishedDeviceFailsReadsAndWrites) {
  SimPlatform sim;
  SimPort port(sim);
  port.SetCommTimeouts({kMaxDword, 0, 250, 0, 0});
  port.VanishAt(100);
  std::uint8_t b = 0;
  std::uint32_t n = 0;
  EXPECT_FALSE(port.ReadFile(&b, 1, n));
  EXPECT_EQ(sim.NowMs(), 100u);
  EXPECT_FALSE(port.WriteFile(&b, 1, n));
  EXPECT_EQ(n, 0u);
}

TEST(SimPlatformDeathTest, AHangEndsTheTestAtOnceWithItsCause) {
  // Reads that fail at once, the clock never moving: a loop that never
  // waits.
  EXPECT_DEATH(
      {
        SimPlatform sim;
        SimPort port(sim);
        port.Fail(SimCall::ReadFile);
        std::uint8_t byte = 0;
        std::uint32_t got = 0;
        for (;;) port.ReadFile(&byte, 1, got);
      },
      "standing still");
  // A loop that waits, for ever.
  EXPECT_DEATH(
      {
        SimPlatform sim;
        sim.SetTimeBoundMs(60'000);
        for (;;) sim.PumpMessages(1);
      },
      "passed its bound of 60000 ms");
}
