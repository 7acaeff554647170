// What the line's rooms of the simulated collector share (the line and its
// faults, the dock, the sessions): its bytes and its timing.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/collector-sim/collector_sim.h"

inline constexpr std::uint8_t kSimCr = 13;
// The dock's probe, which an opening without a dock sends as well.
inline constexpr std::uint8_t kSimProbe = 0x0F;

// One byte's time on the line at rate (8N1: a start bit, 8 data bits, a stop
// bit); 0 for no rate.
inline std::uint64_t ByteTimeUs(std::uint32_t rate) { return rate == 0 ? 0 : (10'000'000u + rate / 2) / rate; }

// The byte a test placed at number at, or byte.
std::uint8_t Placed(const std::vector<SimPlacedByte>& placed, std::uint64_t at, std::uint8_t byte);
