// The termios backend on real pseudo-terminals opened inside the test: the
// bytes each way and their time-outs; and the platform's waits.
#include "link/posix/posix_platform.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include "link/primitives.h"
#include "posix/pty_fixture.h"

TEST_F(PtyTest, EveryByteValuePassesUntranslated) {
  auto port = OpenCom3();
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts(kWait250));
  // CR must not become LF, ^C must not be a signal, XON/XOFF must not be eaten.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  MasterWrite(all);
  std::string got;
  std::uint8_t byte = 0;
  std::uint32_t n = 0;
  while (got.size() < all.size() && port->ReadFile(&byte, 1, n) && n == 1) got += static_cast<char>(byte);
  EXPECT_EQ(got, all);

  std::uint32_t written = 0;
  ASSERT_TRUE(port->WriteFile(reinterpret_cast<const std::uint8_t*>(all.data()), 256, written));
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(MasterRead(256), all);
}

TEST_F(PtyTest, OneByteReadsHonourTheirTimeOuts) {
  auto port = OpenCom3();
  ASSERT_TRUE(port);
  struct Case {
    CommTimeouts timeouts;
    long atLeastMs;
  };
  const Case cases[] = {{kImmediate, 0}, {kWait5, 5}, {kWait250, 250}};
  for (const Case& c : cases) {
    ASSERT_TRUE(port->SetCommTimeouts(c.timeouts));
    std::uint8_t byte = 0;
    std::uint32_t n = 7;
    const auto start = Clock::now();
    EXPECT_TRUE(port->ReadFile(&byte, 1, n));
    const long took = MsSince(start);
    EXPECT_EQ(n, 0u);
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LT(took, 1000);

    MasterWrite("Z");
    AwaitInput();
    EXPECT_TRUE(port->ReadFile(&byte, 1, n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(byte, 'Z');
  }
}

// A line left over from before (a collector that talked to nobody) is gone
// once the port is open: the first reply read is one sent to this program.
TEST_F(PtyTest, BytesThatArrivedBeforeTheOpenAreFlushed) {
  MasterWrite("STALE\r");
  AwaitInput();
  auto port = OpenCom3();
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts(kWait5));
  std::uint8_t byte = 0;
  std::uint32_t n = 7;
  EXPECT_TRUE(port->ReadFile(&byte, 1, n));
  EXPECT_EQ(n, 0u) << "read " << byte;
  MasterWrite("Z");
  AwaitInput();
  EXPECT_TRUE(port->ReadFile(&byte, 1, n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(byte, 'Z');
}

// The port takes what the line holds in one go; what a read did not ask for
// waits in its queue for the next reads, in order, across lines.
TEST_F(PtyTest, BytesTakenAheadWaitForTheNextReads) {
  auto port = OpenCom3();
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts(kWait5));
  SetPlatform(&platform_);
  MasterWrite("ABCDE\rXYZ\r");
  AwaitInput();
  EXPECT_EQ(ReceiveLine(*port, 4, 150), "ABC");  // the D is lost
  EXPECT_EQ(ReceiveLine(*port, 255, 10), "E");
  EXPECT_EQ(ReceiveLine(*port, 255, 10), "XYZ");
  EXPECT_EQ(ReceiveLine(*port, 255, 2), "");
  MasterWrite("OK\r");
  EXPECT_EQ(ReceiveLine(*port, 255, 10), "OK");
}

TEST_F(PtyTest, WriteThenDrain) {
  auto port = OpenCom3();
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts(kWait5));
  std::uint32_t events = 0;
  EXPECT_FALSE(port->WaitCommEvent(events));  // nothing in the mask to wait for
  SetPlatform(&platform_);
  SendText(*port, "ACK\r", true);
  EXPECT_EQ(MasterRead(4), "ACK\r");
  ASSERT_TRUE(port->WaitCommEvent(events));
  EXPECT_EQ(events, kEvTxEmpty);
}

TEST_F(PtyTest, WriteTimeOutEndsShortWithTheCountWritten) {
  auto port = OpenCom3();
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->SetCommTimeouts({kMaxDword, 0, 0, 0, 100}));
  // Nobody reads the master: the line fills up and the rest must wait.
  const std::string big(1 << 20, 'x');
  std::uint32_t written = 0;
  const auto start = Clock::now();
  EXPECT_TRUE(port->WriteFile(reinterpret_cast<const std::uint8_t*>(big.data()),
                              static_cast<std::uint32_t>(big.size()), written));
  const long took = MsSince(start);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  EXPECT_GE(took, 100);
  EXPECT_LT(took, 1000);
}

TEST(PosixPlatform, WaitSleepsInsteadOfSpinning) {
  const std::map<int, std::string> none;
  PosixPlatform platform(none);
  SetPlatform(&platform);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  const std::uint32_t startTick = platform.TickCount();
  PumpWait(200);
  const long wall = MsSince(start);
  const std::uint32_t ticks = platform.TickCount() - startTick;
  getrusage(RUSAGE_SELF, &after);
  SetPlatform(nullptr);
  auto cpuMs = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000L + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000L;
  };
  // The wait ends when the counter has moved by 200: part of the first
  // tick may have gone before it started.
  EXPECT_GE(wall, 199);
  EXPECT_GE(ticks, 200u);
  EXPECT_LT(cpuMs(after) - cpuMs(before), 50);  // a spinning wait burns all 200 ms
}

// A wait of 1 ms that starts in the middle of a tick ends at the next one,
// as the counter moves, not a whole millisecond later. The shortest of a few
// tries is taken, so a busy machine that wakes us late does not matter.
TEST(PosixPlatform, WaitEndsWhenTheTickMoves) {
  const std::map<int, std::string> none;
  PosixPlatform platform(none);
  SetPlatform(&platform);
  auto shortest = std::chrono::nanoseconds::max();
  for (int i = 0; i < 20; ++i) {
    // To 0.6 ms into a tick of the counter (a tick starts at a whole ms of
    // the monotonic clock).
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec mid{now.tv_sec, (now.tv_nsec / 1000000 + 1) * 1000000 + 600000};
    if (mid.tv_nsec >= 1000000000) {
      mid.tv_sec += 1;
      mid.tv_nsec -= 1000000000;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &mid, nullptr);
    const std::uint32_t startTick = platform.TickCount();
    const auto start = Clock::now();
    PumpWait(1);
    const auto took = Clock::now() - start;
    EXPECT_GE(platform.TickCount() - startTick, 1u);
    shortest = std::min(shortest, std::chrono::duration_cast<std::chrono::nanoseconds>(took));
  }
  SetPlatform(nullptr);
  EXPECT_LT(shortest, std::chrono::microseconds(900));
}
