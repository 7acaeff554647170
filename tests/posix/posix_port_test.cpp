// The termios backend on real pseudo-terminals opened inside the test.
#include "link/posix/posix_platform.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "link/primitives.h"
#include "polish/cp1250.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

constexpr CommTimeouts kImmediate{kMaxDword, 0, 0, 0, 0};
constexpr CommTimeouts kWait5{kMaxDword, 0, 5, 5, 50};
constexpr CommTimeouts kWait250{kMaxDword, 0, 250, 0, 0};

// A pseudo-terminal: the test holds the master (the collector's end) and
// keeps one slave descriptor of its own to look at the line's settings;
// the port under test opens the slave by its path as COM3.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &observer_, name, nullptr, nullptr), 0);
    slavePath_ = name;
    devices_[3] = slavePath_;
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(observer_);
    SetPlatform(nullptr);
  }

  std::unique_ptr<CommPort> OpenCom3() { return platform_.OpenComm(3); }

  // Waits (up to a second) until the line holds input for the port.
  void AwaitInput() {
    pollfd p{observer_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
  }

  void MasterWrite(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string MasterRead(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 1000) != 1) break;
      char buf[256];
      const ssize_t r = read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }

  int master_ = -1;
  int observer_ = -1;
  std::string slavePath_;
  std::map<int, std::string> devices_;
  PosixPlatform platform_{devices_};
};

}  // namespace

TEST(PosixDevicePath, PortNumbersMapToConfiguredDevicesOrSerialPorts) {
  const std::map<int, std::string> devices = {{3, "/dev/ttyUSB0"}, {4, ""}};
  const std::pair<int, const char*> cases[] = {
      {1, "/dev/ttyS0"},
      {3, "/dev/ttyUSB0"},
      {4, "/dev/ttyS3"},  // an empty setting is no setting
      {12, "/dev/ttyS11"},
      {999, "/dev/ttyS998"},
      {0, ""},
      {-3, ""},
  };
  for (const auto& [number, path] : cases) EXPECT_EQ(PosixDevicePath(number, devices), path) << number;
}

TEST(PosixOpenReason, UsualCausesInOurWordsOthersInTheSystems) {
  const std::string noDevice = OpenFaultText(OpenFault::NoDevice);
  const std::string busy = OpenFaultText(OpenFault::Busy);
  const std::string notSerial = OpenFaultText(OpenFault::NotSerial);
  const std::string noRight = "brak uprawnień do urządzenia; dodaj użytkownika do grupy dialout "
                              "(sudo adduser jan dialout) i zaloguj się ponownie"_w1250;
  const std::pair<int, std::string> cases[] = {
      {ENOENT, noDevice}, {ENOTDIR, noDevice}, {ENXIO, noDevice},   {ENODEV, noDevice},
      {EBUSY, busy},      {EWOULDBLOCK, busy}, {EACCES, noRight},   {EPERM, noRight},
      {ENOTTY, notSerial}, {EISDIR, notSerial}, {EIO, std::strerror(EIO)}, {EMFILE, std::strerror(EMFILE)},
  };
  for (const auto& [error, reason] : cases) EXPECT_EQ(PosixOpenReason(error, "jan"), reason) << error;
  EXPECT_EQ(noDevice, "nie ma takiego urządzenia"_w1250);
  EXPECT_EQ(busy, "port jest zajęty przez inny program"_w1250);
  EXPECT_EQ(notSerial, "to nie jest port szeregowy");
}

TEST_F(PtyTest, OpenIsExclusiveAndLeaksNothingWhenRefused) {
  const int fdsBefore = OpenFdCount();
  auto first = OpenCom3();
  ASSERT_TRUE(first);
  EXPECT_EQ(platform_.OpenComm(3), nullptr);
  EXPECT_EQ(platform_.LastOpenFailure().device, slavePath_);
  EXPECT_EQ(platform_.LastOpenFailure().reason, OpenFaultText(OpenFault::Busy));
  EXPECT_EQ(platform_.OpenComm(3), nullptr);
  EXPECT_EQ(OpenFdCount(), fdsBefore + 1);
  first.reset();
  EXPECT_EQ(OpenFdCount(), fdsBefore);
  auto again = platform_.OpenComm(3);
  EXPECT_TRUE(again);
}

TEST_F(PtyTest, PathsThatAreNotTerminalsAreRefused) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vendrix_posix_port_test";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "plain.txt").string();
  std::ofstream(file) << "not a port";
  const int fdsBefore = OpenFdCount();
  const std::pair<std::string, OpenFault> cases[] = {
      {file, OpenFault::NotSerial}, {dir.string(), OpenFault::NotSerial}, {(dir / "missing").string(), OpenFault::NoDevice}};
  for (const auto& [path, why] : cases) {
    devices_[5] = path;
    EXPECT_EQ(platform_.OpenComm(5), nullptr) << path;
    EXPECT_EQ(platform_.LastOpenFailure().device, path);
    EXPECT_EQ(platform_.LastOpenFailure().reason, OpenFaultText(why)) << path;
  }
  EXPECT_EQ(platform_.OpenComm(0), nullptr);
  EXPECT_EQ(OpenFdCount(), fdsBefore);
  std::filesystem::remove_all(dir);
}

TEST_F(PtyTest, LineSettingsReachTheDevice) {
  auto port = OpenCom3();
  ASSERT_TRUE(port);
  Dcb dcb;
  ASSERT_TRUE(port->GetCommState(dcb));
  ASSERT_TRUE(BuildCommDCB("baud=4800 parity=n data=8 stop=1", dcb));
  ASSERT_TRUE(port->SetCommState(dcb));

  termios seen{};
  ASSERT_EQ(tcgetattr(observer_, &seen), 0);
  EXPECT_EQ(cfgetospeed(&seen), static_cast<speed_t>(B4800));
  EXPECT_EQ(seen.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(seen.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(seen.c_lflag & (ICANON | ECHO | ISIG), 0u);

  Dcb back;
  ASSERT_TRUE(port->GetCommState(back));
  EXPECT_EQ(back, (Dcb{4800, 8, kNoParity, kOneStopBit}));

  // A rate termios cannot name is refused and changes nothing.
  Dcb odd = back;
  odd.BaudRate = 12345;
  EXPECT_FALSE(port->SetCommState(odd));
  Dcb zero;
  EXPECT_FALSE(port->SetCommState(zero));
  ASSERT_TRUE(port->GetCommState(back));
  EXPECT_EQ(back.BaudRate, 4800u);
}

TEST_F(PtyTest, ClosingKeepsTheLineAsTheTransferSetIt) {
  // The far side of a pseudo-terminal reads the last bytes after the close;
  // they must still be at the rate and in the raw mode they were sent in.
  {
    auto port = OpenCom3();
    ASSERT_TRUE(port);
    Dcb dcb{115200, 8, kNoParity, kOneStopBit};
    ASSERT_TRUE(port->SetCommState(dcb));
  }
  termios after{};
  ASSERT_EQ(tcgetattr(observer_, &after), 0);
  EXPECT_EQ(after.c_lflag & ICANON, 0u);
  EXPECT_EQ(cfgetospeed(&after), B115200);
}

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

TEST_F(PtyTest, VanishedPeerFailsReadsAndWrites) {
  auto port = OpenCom3();
  ASSERT_TRUE(port);
  std::uint8_t none = 0;
  std::uint32_t got = 0;
  ASSERT_TRUE(port->SetCommTimeouts(kImmediate));
  ASSERT_TRUE(port->ReadFile(&none, 1, got));
  EXPECT_EQ(platform_.LastPortFault().reason, "") << "an empty line is no fault";
  close(master_);
  master_ = -1;
  for (const CommTimeouts& t : {kImmediate, kWait250, CommTimeouts{}}) {
    ASSERT_TRUE(port->SetCommTimeouts(t));
    std::uint8_t byte = 0;
    std::uint32_t n = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(port->ReadFile(&byte, 1, n));
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(n, 0u);
  }
  const std::uint8_t cr = '\r';
  std::uint32_t written = 9;
  EXPECT_FALSE(port->WriteFile(&cr, 1, written));
  EXPECT_EQ(written, 0u);
  SetPlatform(&platform_);
  EXPECT_EQ(ReceiveLine(*port, 4, 150), "");
  // What the transfer's report names: the device, and that it went away.
  const OpenFailure fault = platform_.LastPortFault();
  EXPECT_EQ(fault.device, slavePath_);
  EXPECT_NE(fault.reason.find("odłączone"_w1250), std::string::npos) << fault.reason;
  port.reset();  // closing a port whose device is gone is fine too
  EXPECT_EQ(platform_.LastPortFault().device, slavePath_) << "the report outlives the port";
  // The next open starts clean, also when it fails.
  EXPECT_FALSE(platform_.OpenComm(3));
  EXPECT_EQ(platform_.LastPortFault().reason, "");
}

// A pty has no modem lines and no driver flags: the port asks all the same,
// is refused, and carries bytes as well. (tests/vm shows the same calls
// granted by a UART's driver.)
TEST_F(PtyTest, WhatAPseudoTerminalLacksIsRefusedAndIgnored) {
  std::unique_ptr<PosixCommPort> port = PosixCommPort::Open(slavePath_);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->LowLatencyAnswer(), PosixCommPort::LowLatency::Refused);
  EXPECT_FALSE(port->EscapeCommFunction(CommEscape::SetDtr));
  EXPECT_FALSE(port->EscapeCommFunction(CommEscape::ClrRts));

  ASSERT_TRUE(port->SetCommTimeouts(kWait250));
  const std::uint8_t out = 'Q';
  std::uint32_t n = 0;
  ASSERT_TRUE(port->WriteFile(&out, 1, n));
  EXPECT_EQ(MasterRead(1), "Q");
  MasterWrite("A");
  std::uint8_t in = 0;
  ASSERT_TRUE(port->ReadFile(&in, 1, n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(in, 'A');
  port.reset();
  EXPECT_TRUE(OpenCom3());  // closing put nothing in the way of the next opener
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
