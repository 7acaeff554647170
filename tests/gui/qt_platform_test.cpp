// The link's waits under Qt: events are handled while the link waits, and
// a wait sleeps rather than spins.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <ctime>

#include "link/posix/posix_platform.h"
#include "link/primitives.h"
#include "runcontrol/settings.h"
#include "ui/qt/qt_platform.h"

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class QtPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPlatform(&platform_); }
  void TearDown() override { SetPlatform(nullptr); }
  PosixPlatform posix_{RunSettings.ComDevices};
  QtPlatform platform_{posix_};
};

}  // namespace

TEST_F(QtPlatformTest, AWaitHandlesEventsAndSleepsBetweenThem) {
  int fired = 0;
  QTimer ticker;
  ticker.setInterval(20);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++fired; });
  ticker.start();

  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  PumpWait(300);
  const double cpu = CpuSeconds() - cpuStart;
  const auto wall = std::chrono::steady_clock::now() - wallStart;

  // The tick counter counts whole milliseconds: 300 ticks may be 299.x ms.
  EXPECT_GE(wall, std::chrono::milliseconds(299));
  EXPECT_GE(fired, 5);
  // A spinning wait would use about as much processor time as it waits.
  EXPECT_LT(cpu, 0.06) << "processor seconds used by a 0.3 s wait";
}

TEST_F(QtPlatformTest, APumpReturnsWhenAnEventComesAndZeroDoesNotBlock) {
  bool posted = false;
  QObject context;
  QMetaObject::invokeMethod(&context, [&] { posted = true; }, Qt::QueuedConnection);
  platform_.PumpMessages(0);
  EXPECT_TRUE(posted);

  bool fired = false;
  QTimer once;
  once.setSingleShot(true);
  QObject::connect(&once, &QTimer::timeout, [&] { fired = true; });
  once.start(10);
  const auto start = std::chrono::steady_clock::now();
  while (!fired && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    platform_.PumpMessages(5000);
  EXPECT_TRUE(fired);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}
