// The Win32 COM backend on a real device: a Linux pseudo-terminal that wine
// maps as COM5 and COM12, whose far side echoes every byte back.
// tests/win32/com_peer.py sets that up and runs this program; run alone,
// every test skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link/comm.h"
#include "link/opening.h"
#include "link/primitives.h"
#include "link/win32/win32_platform.h"

#include "platform/windows_api.h"

namespace {

constexpr const char* kCom5 = "COM5:";
constexpr const char* kCom12 = "\\\\.\\COM12:";

constexpr CommTimeouts kProbeTimeouts{kMaxDword, 0, 250, 0, 0};
constexpr CommTimeouts kSendTimeouts{kMaxDword, 0, 0, 5, 50};
constexpr CommTimeouts kReceiveTimeouts{kMaxDword, 0, 5, 5, 50};

bool PeerPresent() { return std::getenv("VENDRIX_COM_PEER") != nullptr; }

// WaitCommEvent has no time-out; a test must not hang on it. Runs it on a
// thread of its own and gives up after ms.
struct WaitOutcome {
  bool returned = false;
  bool ok = false;
  std::uint32_t events = 0;
  DWORD error = 0;  // the waiting thread's GetLastError when it failed
};

struct WaitJob {
  CommPort* port;
  bool ok = false;
  std::uint32_t events = 0;
  DWORD error = 0;
};

DWORD WINAPI WaitThread(LPVOID arg) {
  auto* job = static_cast<WaitJob*>(arg);
  job->ok = job->port->WaitCommEvent(job->events);
  if (!job->ok) job->error = GetLastError();
  return 0;
}

WaitOutcome WaitCommEventBounded(CommPort& port, DWORD ms) {
  auto* job = new WaitJob{&port};
  HANDLE thread = CreateThread(nullptr, 0, &WaitThread, job, 0, nullptr);
  if (thread == nullptr) {
    delete job;
    return {};
  }
  WaitOutcome out;
  if (WaitForSingleObject(thread, ms) == WAIT_OBJECT_0) {
    out = {true, job->ok, job->events, job->error};
    delete job;
  } else {
    // Left blocked: unblock it if the system lets us; the job is leaked
    // rather than freed under a thread that may still write to it.
    CancelSynchronousIo(thread);
  }
  CloseHandle(thread);
  return out;
}

// Reads until want bytes came or a read returns none (the read time-out of
// the port's current set).
std::string ReadBytes(CommPort& port, std::size_t want) {
  std::string got;
  while (got.size() < want) {
    std::uint8_t buffer[512];
    std::uint32_t n = 0;
    const std::uint32_t ask = static_cast<std::uint32_t>(std::min<std::size_t>(sizeof buffer, want - got.size()));
    if (!port.ReadFile(buffer, ask, n) || n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), n);
  }
  return got;
}

bool WriteAll(CommPort& port, std::string_view bytes) {
  std::uint32_t written = 0;
  return port.WriteFile(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()), written) &&
         written == bytes.size();
}

Dcb Line(std::uint32_t rate) {
  Dcb dcb;
  dcb.BaudRate = rate;
  dcb.ByteSize = 8;
  dcb.Parity = kNoParity;
  dcb.StopBits = kOneStopBit;
  return dcb;
}

class Win32Com : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PeerPresent())
      GTEST_SKIP() << "no pseudo-terminal mapped as COM5: run through tests/win32/com_peer.py";
    SetPlatform(&platform_);
  }
  void TearDown() override { SetPlatform(nullptr); }

  // Open, raw 8N1 at 9600, probe time-outs: the state every transfer starts from.
  std::unique_ptr<CommPort> OpenReady(const char* name = kCom5) {
    auto port = platform_.OpenDevice(name);
    if (port == nullptr) {
      ADD_FAILURE() << "CreateFileA(" << name << "): error " << GetLastError();
      return nullptr;
    }
    Dcb dcb;
    EXPECT_TRUE(port->GetCommState(dcb)) << "error " << GetLastError();
    EXPECT_TRUE(port->SetCommState(Line(9600))) << "error " << GetLastError();
    // Echoes a test left unread would reach the next one: the line starts
    // quiet.
    EXPECT_TRUE(port->SetCommTimeouts(CommTimeouts{kMaxDword, 0, 50, 0, 0}));
    ReadBytes(*port, SIZE_MAX);
    EXPECT_TRUE(port->SetCommTimeouts(kProbeTimeouts)) << "error " << GetLastError();
    return port;
  }

  Win32Platform platform_;
};

TEST_F(Win32Com, OpensBothDeviceNameForms) {
  for (const char* name : {kCom5, "\\\\.\\COM5:", kCom12}) {
    auto port = platform_.OpenDevice(name);
    EXPECT_NE(port, nullptr) << name << ": error " << GetLastError();
  }
}

TEST_F(Win32Com, OpensPortsByTheirNumbers) {
  for (const int number : {5, 12}) {
    auto port = platform_.OpenComm(number);
    EXPECT_NE(port, nullptr) << number << ": error " << GetLastError();
  }
}

TEST_F(Win32Com, ASecondOpenOfAHeldPortIsRefused) {
  auto first = platform_.OpenDevice(kCom5);
  ASSERT_NE(first, nullptr) << "error " << GetLastError();
  auto second = platform_.OpenDevice(kCom5);
  if (second != nullptr) GTEST_SKIP() << "wine lets a second CreateFileA share a held COM port";
  EXPECT_EQ(platform_.LastOpenFailure().reason, OpenFaultText(OpenFault::Busy));
  // Closing the first frees the port.
  first.reset();
  EXPECT_NE(platform_.OpenDevice(kCom5), nullptr) << "error " << GetLastError();
}

TEST_F(Win32Com, QueuesAndEventMask) {
  auto port = platform_.OpenDevice(kCom5);
  ASSERT_NE(port, nullptr) << "error " << GetLastError();
  EXPECT_TRUE(port->SetupComm(1024, 2048)) << "error " << GetLastError();
  EXPECT_TRUE(port->SetCommMask(kEvTxEmpty)) << "error " << GetLastError();
}

TEST_F(Win32Com, LineSettingsReadBackAsSet) {
  auto port = OpenReady();
  ASSERT_NE(port, nullptr);
  for (std::uint32_t rate : {9600u, 19200u, 38400u, 57600u, 115200u}) {
    ASSERT_TRUE(port->SetCommState(Line(rate))) << rate << ": error " << GetLastError();
    Dcb now;
    ASSERT_TRUE(port->GetCommState(now)) << "error " << GetLastError();
    EXPECT_EQ(now, Line(rate)) << rate;
  }
}

TEST_F(Win32Com, ReadTimeOutsOfTheThreeSets) {
  auto port = OpenReady();
  ASSERT_NE(port, nullptr);
  struct Case {
    const char* name;
    CommTimeouts timeouts;
    std::uint32_t atLeastMs;
  };
  // The probe waits its 250 ms (less a step of the coarse tick counter);
  // the other two return at once.
  for (const Case& c : {Case{"probe", kProbeTimeouts, 200}, Case{"send", kSendTimeouts, 0},
                        Case{"receive", kReceiveTimeouts, 0}}) {
    ASSERT_TRUE(port->SetCommTimeouts(c.timeouts)) << c.name;
    std::uint8_t byte = 0;
    std::uint32_t n = 99;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(port->ReadFile(&byte, 1, n)) << c.name << ": error " << GetLastError();
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(n, 0u) << c.name;
    EXPECT_GE(elapsed, c.atLeastMs) << c.name;
    EXPECT_LT(elapsed, 1000u) << c.name;
  }
}

TEST_F(Win32Com, WrittenBytesComeBackFromThePeer) {
  auto port = OpenReady();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(WriteAll(*port, "ACK\r")) << "error " << GetLastError();
  EXPECT_EQ(ReadBytes(*port, 4), "ACK\r");
}

TEST_F(Win32Com, WaitForTransmitEmptyReturnsAfterAWrite) {
  auto port = OpenReady();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetCommMask(kEvTxEmpty));
  ASSERT_TRUE(WriteAll(*port, "ACK\r")) << "error " << GetLastError();
  const WaitOutcome wait = WaitCommEventBounded(*port, 5000);
  ASSERT_TRUE(wait.returned) << "WaitCommEvent still blocked after 5 s";
  EXPECT_EQ(ReadBytes(*port, 4), "ACK\r");
  EXPECT_TRUE(wait.ok) << "error " << wait.error;
  if (wait.events != kEvTxEmpty)
    GTEST_SKIP() << "wine ends the wait on a pseudo-terminal with events " << wait.events
                 << " instead of EV_TXEMPTY";
}

TEST_F(Win32Com, EveryByteValueCrossesUnchanged) {
  auto port = OpenReady();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetCommState(Line(115200)));
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  ASSERT_TRUE(WriteAll(*port, all)) << "error " << GetLastError();
  EXPECT_EQ(ReadBytes(*port, all.size()), all);
}

TEST_F(Win32Com, ModemLineSwitches) {
  auto port = OpenReady();
  ASSERT_NE(port, nullptr);
  std::vector<DWORD> errors;
  for (CommEscape f :
       {CommEscape::SetRts, CommEscape::SetDtr, CommEscape::ClrRts, CommEscape::ClrDtr})
    errors.push_back(port->EscapeCommFunction(f) ? ERROR_SUCCESS : GetLastError());
  // A pseudo-terminal has no modem lines; wine says so for every switch.
  if (errors == std::vector<DWORD>(4, ERROR_NOT_SUPPORTED))
    GTEST_SKIP() << "wine cannot switch DTR or RTS on a pseudo-terminal (ERROR_NOT_SUPPORTED)";
  EXPECT_EQ(errors, std::vector<DWORD>(4, ERROR_SUCCESS));
}

TEST_F(Win32Com, PrimitivesCarryALineThroughTheRealPort) {
  auto port = OpenReady();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetCommTimeouts(kReceiveTimeouts));
  SendText(*port, "ACK\r", true);
  EXPECT_EQ(ReceiveLine(*port, 4, 150), "ACK");
}

TEST_F(Win32Com, OpeningFindsTheEchoAsADockAndSetsTheTargetRate) {
  // The echo answers the probe byte as a dock would, at the first trial rate.
  OpenReady().reset();
  std::vector<std::string> reports;
  auto port = OpenCollectorPort(Direction::Receive, 5, 115200,
                                [&](const std::string& text) { reports.push_back(text); });
  ASSERT_NE(port, nullptr) << "error " << GetLastError();
  EXPECT_EQ(reports, (std::vector<std::string>{"9600:  <15 :115200"}));
  Dcb now;
  ASSERT_TRUE(port->GetCommState(now));
  EXPECT_EQ(now, Line(115200));
  // The programming bytes came back too.
  EXPECT_EQ(ReadBytes(*port, 3), "\x07"
                                 "6Q");
}

TEST_F(Win32Com, OpeningAPortNumberFromTenOn) {
  OpenReady().reset();
  std::vector<std::string> reports;
  auto port = OpenCollectorPort(Direction::Send, 12, 9600,
                                [&](const std::string& text) { reports.push_back(text); });
  ASSERT_NE(port, nullptr) << "error " << GetLastError();
  EXPECT_EQ(reports, (std::vector<std::string>{"9600:  <15 :9600"}));
}

}  // namespace
