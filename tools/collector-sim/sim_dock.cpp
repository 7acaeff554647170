#include "tools/collector-sim/sim_dock.h"

#include <string>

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

SimDock::SimDock(std::uint32_t rate, SimLine& line, CollectorStats& stats)
    : rate_(rate), line_(line), stats_(stats), relayRate_(rate) {}

bool SimDock::Takes(std::uint8_t byte, std::uint64_t at, std::uint32_t rate, bool quiet) {
  if (step_ >= 0 && at - lastAt_ > kDockProgramTimeoutUs) step_ = -1;
  if (step_ >= 0) {
    if (rate != rate_) {
      ++stats_.lostRateIn;
      return true;
    }
    lastAt_ = at;
    if (step_ == 0 && byte == kDockProgram) {
      step_ = 1;
      return true;
    }
    if (step_ == 1) {
      // An unknown digit (the PC sends 0x07 again for a rate without one)
      // leaves the relay rate as it was.
      pendingRate_ = DockDigitRate(byte);
      step_ = 2;
      return true;
    }
    if (step_ == 2 && byte == 'Q') {
      if (pendingRate_ != 0) relayRate_ = pendingRate_;
      ++stats_.dockPrograms;
      stats_.lineRate = relayRate_;
      step_ = -1;
      if (line_.Tracing()) line_.Trace(at, "dock programmed, relays at " + std::to_string(relayRate_));
      return true;
    }
    // Not a programming sequence after all: relay the byte.
    step_ = -1;
    if (line_.Tracing()) line_.Trace(at, "dock programming abandoned");
    return false;
  }
  if (byte == kSimProbe && rate == rate_ && quiet) {
    ++stats_.dockProbes;
    step_ = 0;
    lastAt_ = at;
    if (line_.Tracing()) line_.Trace(at, "dock probe at " + std::to_string(rate) + ", answered");
    line_.EmitRaw(kSimProbe, at, rate_);
    return true;
  }
  return false;
}
