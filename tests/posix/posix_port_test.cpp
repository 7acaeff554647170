// The termios backend on real pseudo-terminals opened inside the test: the
// device a port number names, opening and its refusals, the line settings,
// a device that goes away.
#include "link/posix/posix_platform.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "link/primitives.h"
#include "polish/cp1250.h"
#include "posix/pty_fixture.h"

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

void PrintTo(OutputQueueWatch::Step step, std::ostream* os) {
  *os << (step == OutputQueueWatch::Step::Drain ? "Drain" : step == OutputQueueWatch::Step::Wait ? "Wait" : "GiveUp");
}

TEST(OutputQueueWatch, AQueueThatStopsMovingIsGivenUpOnAfterFiveSecondsThenAtOnce) {
  using Step = OutputQueueWatch::Step;
  constexpr std::uint64_t s = 1'000'000;
  OutputQueueWatch watch;
  // A queue that shrinks is waited for however long it takes; empty, it is
  // drained.
  watch.Begin(0);
  for (std::uint64_t t = 0; t < 20; ++t) EXPECT_EQ(watch.Look(static_cast<int>(100 - t), t * s), Step::Wait) << t;
  EXPECT_EQ(watch.Look(0, 20 * s), Step::Drain);
  // One that stands still is given up on once it has not moved for 5 s.
  watch.Begin(30 * s);
  EXPECT_EQ(watch.Look(64, 30 * s), Step::Wait);
  EXPECT_EQ(watch.Look(64, 35 * s - 1), Step::Wait);
  EXPECT_EQ(watch.Look(64, 35 * s), Step::GiveUp);
  EXPECT_TRUE(watch.StillStuck(64));
  // The next wait on the same queue, or a fuller one, gives up at once.
  watch.Begin(40 * s);
  EXPECT_EQ(watch.Look(64, 40 * s), Step::GiveUp);
  watch.Begin(41 * s);
  EXPECT_EQ(watch.Look(80, 41 * s), Step::GiveUp);
  // Once the device has taken something it is waited for again.
  watch.Begin(42 * s);
  EXPECT_EQ(watch.Look(63, 42 * s), Step::Wait);
  EXPECT_FALSE(watch.StillStuck(63));
  EXPECT_EQ(watch.Look(63, 47 * s), Step::GiveUp);
  // An empty queue (or a driver that cannot tell) forgets it.
  watch.Begin(50 * s);
  EXPECT_EQ(watch.Look(0, 50 * s), Step::Drain);
  EXPECT_FALSE(watch.GaveUp());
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
      {ENOTTY, notSerial}, {EISDIR, notSerial}, {EINVAL, std::strerror(EINVAL)}, {EMFILE, std::strerror(EMFILE)},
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

// An open that fails, before it reaches a device (a number no device stands
// for) or at it (no such device), names its own cause, not the device of an
// earlier port that went away.
TEST_F(PtyTest, AnOpenWithoutADeviceNamesNoEarlierPortsFault) {
  const std::pair<int, std::string> cases[] = {{0, ""}, {-3, ""}, {1000, "/dev/ttyS999"}};
  for (const auto& [number, device] : cases) {
    SCOPED_TRACE(number);
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    devices_[4] = name;
    auto port = platform_.OpenComm(4);
    ASSERT_TRUE(port);
    close(master);
    ASSERT_TRUE(port->SetCommTimeouts(kImmediate));
    std::uint8_t byte = 0;
    std::uint32_t n = 0;
    EXPECT_FALSE(port->ReadFile(&byte, 1, n));
    port.reset();
    close(slave);
    ASSERT_EQ(platform_.LastPortFault().device, name);

    EXPECT_FALSE(platform_.OpenComm(number));
    EXPECT_EQ(platform_.LastOpenFailure().device, device);
    EXPECT_EQ(platform_.LastOpenFailure().reason, OpenFaultText(OpenFault::NoDevice));
    EXPECT_EQ(platform_.LastPortFault().device, "");
    EXPECT_EQ(platform_.LastPortFault().reason, "");
  }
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
