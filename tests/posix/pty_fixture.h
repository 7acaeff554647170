// The termios backend on real pseudo-terminals opened inside the test: a
// pty whose slave the port opens as COM3, and the time-outs the tests use.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "link/comm.h"
#include "link/posix/posix_platform.h"

using Clock = std::chrono::steady_clock;

inline long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

inline int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

inline constexpr CommTimeouts kImmediate{kMaxDword, 0, 0, 0, 0};
inline constexpr CommTimeouts kWait5{kMaxDword, 0, 5, 5, 50};
inline constexpr CommTimeouts kWait250{kMaxDword, 0, 250, 0, 0};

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
