// The link's platform under a Qt window: the clock, the sleep and the ports
// are those of the system's own platform; the message pump is Qt's, so the
// window stays responsive while a transfer waits.
#pragma once

#include "link/comm.h"

class QtPlatform : public Platform {
 public:
  // base outlives this platform. Needs a Q(Core)Application.
  explicit QtPlatform(Platform& base) : base_(base) {}

  std::uint32_t TickCount() override { return base_.TickCount(); }
  // Dispatches Qt's pending events, then sleeps in the event dispatcher
  // until an event comes or maxBlockMs is up.
  void PumpMessages(std::uint32_t maxBlockMs) override;
  void Sleep(std::uint32_t ms) override { base_.Sleep(ms); }
  std::unique_ptr<CommPort> OpenComm(const std::string& deviceName) override {
    return base_.OpenComm(deviceName);
  }

 private:
  Platform& base_;
};
