// The Windows platform without a COM port: clock, message pump, sleep,
// a failed open.
#include "link/win32/win32_platform.h"
#include "link/primitives.h"

#include <gtest/gtest.h>

#include "platform/windows_api.h"

#include <atomic>
#include <thread>

namespace {

constexpr UINT kPing = WM_APP + 1;

// A message-only window that counts the kPing messages it is sent.
class PingWindow {
 public:
  PingWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &PingWindow::Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VendrixPingWindow";
    RegisterClassA(&wc);  // fails harmlessly when already registered
    hwnd_ = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  }
  ~PingWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    pings_ = 0;
  }
  HWND hwnd() const { return hwnd_; }
  static int pings() { return pings_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kPing) {
      ++pings_;
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }
  HWND hwnd_ = nullptr;
  static inline std::atomic<int> pings_{0};
};

void DrainQueue() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(Win32Platform, TickCountFollowsSleep) {
  Win32Platform platform;
  const std::uint32_t start = platform.TickCount();
  platform.Sleep(50);
  const std::uint32_t elapsed = platform.TickCount() - start;
  EXPECT_GE(elapsed, 40u);  // the counter may step in 10-16 ms
}

TEST(Win32Platform, TheClockMovesInMillisecondsAndAShortWaitLastsOne) {
  // Not the default 15.625 ms steps: most of the counter's steps are a
  // millisecond or two (a busy machine may hold the loop up now and then),
  // and a hundred 1 ms waits do not last the 1.5 s they would on the coarse
  // timer.
  Win32Platform platform;
  std::uint32_t last = platform.TickCount();
  int fine = 0;
  for (int steps = 0; steps < 20;) {
    const std::uint32_t now = platform.TickCount();
    if (now == last) continue;
    fine += now - last <= 2;
    last = now;
    ++steps;
  }
  EXPECT_GE(fine, 10);
  SetPlatform(&platform);
  const std::uint32_t start = platform.TickCount();
  for (int i = 0; i < 100; ++i) PumpWait(1);
  SetPlatform(nullptr);
  EXPECT_LT(platform.TickCount() - start, 1000u);
}

TEST(Win32Platform, PumpDispatchesPendingMessagesWithoutBlockingAtZero) {
  PingWindow window;
  ASSERT_NE(window.hwnd(), nullptr) << "CreateWindowEx: error " << GetLastError();
  Win32Platform platform;
  ASSERT_TRUE(PostMessageA(window.hwnd(), kPing, 0, 0));
  ASSERT_TRUE(PostMessageA(window.hwnd(), kPing, 0, 0));
  const std::uint32_t start = platform.TickCount();
  platform.PumpMessages(0);
  EXPECT_EQ(PingWindow::pings(), 2);
  EXPECT_LT(platform.TickCount() - start, 1000u);
}

TEST(Win32Platform, PumpBlocksForTheTimeLeftWhenNothingComes) {
  DrainQueue();
  Win32Platform platform;
  const std::uint32_t start = platform.TickCount();
  platform.PumpMessages(100);
  const std::uint32_t elapsed = platform.TickCount() - start;
  EXPECT_GE(elapsed, 90u);
  EXPECT_LT(elapsed, 2000u);
}

TEST(Win32Platform, AMessageComingInEndsTheBlockEarly) {
  PingWindow window;
  ASSERT_NE(window.hwnd(), nullptr) << "CreateWindowEx: error " << GetLastError();
  Win32Platform platform;
  const HWND target = window.hwnd();
  std::thread poster([target] {
    ::Sleep(50);
    PostMessageA(target, kPing, 0, 0);
  });
  const std::uint32_t start = platform.TickCount();
  platform.PumpMessages(20000);
  const std::uint32_t elapsed = platform.TickCount() - start;
  poster.join();
  EXPECT_LT(elapsed, 10000u);
  // The wait ended on the message; the next turn dispatches it.
  platform.PumpMessages(0);
  EXPECT_EQ(PingWindow::pings(), 1);
}

TEST(Win32Platform, QuitIsKeptForTheMessageLoopAndTheRestStillDispatched) {
  PingWindow window;
  ASSERT_NE(window.hwnd(), nullptr) << "CreateWindowEx: error " << GetLastError();
  Win32Platform platform;
  ASSERT_TRUE(PostMessageA(window.hwnd(), kPing, 0, 0));
  PostQuitMessage(7);
  platform.PumpMessages(0);
  EXPECT_TRUE(platform.QuitRequested());
  EXPECT_EQ(platform.QuitCode(), 7);
  EXPECT_EQ(PingWindow::pings(), 1);
}

TEST(Win32Platform, OpeningADeviceThatIsNotThereGivesNoPortAndSaysSo) {
  Win32Platform platform;
  for (const char* name : {"\\\\.\\COM250:", "NOSUCHDEVICE:"}) {
    EXPECT_EQ(platform.OpenDevice(name), nullptr) << name;
    EXPECT_EQ(platform.LastOpenFailure().device, "") << name;
    EXPECT_EQ(platform.LastOpenFailure().reason, OpenFaultText(OpenFault::NoDevice)) << name;
  }
}

TEST(Win32OpenReason, UsualCausesInOurWordsOthersInTheSystems) {
  const std::string noDevice = OpenFaultText(OpenFault::NoDevice);
  const std::string busy = OpenFaultText(OpenFault::Busy);
  const std::pair<DWORD, std::string> cases[] = {
      {ERROR_FILE_NOT_FOUND, noDevice}, {ERROR_PATH_NOT_FOUND, noDevice}, {ERROR_DEV_NOT_EXIST, noDevice},
      {ERROR_BAD_UNIT, noDevice},       {ERROR_ACCESS_DENIED, busy},      {ERROR_SHARING_VIOLATION, busy},
      {ERROR_BUSY, busy},
  };
  for (const auto& [error, reason] : cases) EXPECT_EQ(Win32OpenReason(error), reason) << error;
  // Any other code: the system's own message, one line, no line end.
  const std::string other = Win32OpenReason(ERROR_GEN_FAILURE);
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other, noDevice);
  EXPECT_NE(other, busy);
  EXPECT_EQ(other.find_first_of("\r\n"), std::string::npos) << other;
}

}  // namespace
