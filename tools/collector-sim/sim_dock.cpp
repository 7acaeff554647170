// The IR dock in front of the collector: it answers the probe at its own
// rate, takes its programming (0x07, a speed digit, "Q"), and relays the
// collector at the programmed rate.
#include "tools/collector-sim/collector_sim.h"
#include "tools/collector-sim/sim_line.h"

namespace {

constexpr std::uint8_t kDockProgram = 0x07;
// A dock left half-programmed for this long goes back to relaying.
constexpr std::uint64_t kDockProgramTimeoutUs = 1'000'000;

std::uint32_t DockDigitRate(std::uint8_t digit) {
  switch (digit) {
    case '2': return 9600;
    case '3': return 19200;
    case '4': return 38400;
    case '5': return 57600;
    case '6': return 115200;
    default: return 0;
  }
}

}  // namespace

bool CollectorSim::DockTakes(std::uint8_t byte, std::uint64_t at, std::uint32_t rate, bool quiet) {
  if (dockStep_ >= 0 && at - dockLastAt_ > kDockProgramTimeoutUs) dockStep_ = -1;
  if (dockStep_ >= 0) {
    if (rate != config_.dockRate) {
      ++stats_.lostRateIn;
      return true;
    }
    dockLastAt_ = at;
    if (dockStep_ == 0 && byte == kDockProgram) {
      dockStep_ = 1;
      return true;
    }
    if (dockStep_ == 1) {
      // An unknown digit (the PC sends 0x07 again for a rate without one)
      // leaves the relay rate as it was.
      pendingRate_ = DockDigitRate(byte);
      dockStep_ = 2;
      return true;
    }
    if (dockStep_ == 2 && byte == 'Q') {
      if (pendingRate_ != 0) relayRate_ = pendingRate_;
      ++stats_.dockPrograms;
      stats_.lineRate = OutRate();
      dockStep_ = -1;
      if (trace_) Trace(at, "dock programmed, relays at " + std::to_string(relayRate_));
      return true;
    }
    // Not a programming sequence after all: relay the byte.
    dockStep_ = -1;
    if (trace_) Trace(at, "dock programming abandoned");
    return false;
  }
  if (byte == kSimProbe && rate == config_.dockRate && quiet) {
    ++stats_.dockProbes;
    dockStep_ = 0;
    dockLastAt_ = at;
    if (trace_) Trace(at, "dock probe at " + std::to_string(rate) + ", answered");
    EmitRaw(kSimProbe, at, config_.dockRate);
    return true;
  }
  return false;
}
