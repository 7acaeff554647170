// The IR dock in front of the simulated collector, a room of its own: it
// answers the probe at its own rate, takes its programming (0x07, a speed
// digit, "Q"), and relays the collector at the programmed rate. It answers
// over the line and traces there.
#pragma once

#include <cstdint>

#include "tools/collector-sim/sim_line.h"
#include "tools/collector-sim/sim_stats.h"

class SimDock {
 public:
  // Holds on to the line and the counts of the collector behind it.
  SimDock(std::uint32_t rate, SimLine& line, CollectorStats& stats);

  // True when the dock takes the PC's byte for itself (a probe, its
  // programming, or a byte at a rate it does not listen at while programmed).
  bool Takes(std::uint8_t byte, std::uint64_t at, std::uint32_t rate, bool quiet);
  // The rate it relays the collector at: its own until first programmed.
  std::uint32_t RelayRate() const { return relayRate_; }

 private:
  const std::uint32_t rate_;
  SimLine& line_;
  CollectorStats& stats_;
  int step_ = -1;  // -1 relaying; 0..2 expecting 0x07, the digit, "Q"
  std::uint64_t lastAt_ = 0;
  std::uint32_t relayRate_;
  std::uint32_t pendingRate_ = 0;
};
