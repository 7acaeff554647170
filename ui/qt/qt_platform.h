// The link's platform under a Qt window: the clock, the sleep and the ports
// are those of the system's own platform; the message pump is Qt's, so the
// window stays responsive while a transfer waits.
#pragma once

#include "link/comm.h"

class QtPlatform : public PlatformWithOwnPump {
 public:
  // base outlives this platform. Needs a Q(Core)Application.
  explicit QtPlatform(Platform& base) : PlatformWithOwnPump(base) {}

  // Dispatches Qt's pending events, then sleeps in the event dispatcher
  // until an event comes or maxBlockMs is up.
  void PumpMessages(std::uint32_t maxBlockMs) override;
};
