// The line between the PC and the collector: the PC's bytes as the
// collector hears them (pacing, the rate, the faults on the way in), the
// collector's texts as the PC gets them (late, paced, the faults on the way
// out), and the trace of both.
#include <algorithm>
#include <cstdio>

#include "tools/collector-sim/collector_sim.h"
#include "tools/collector-sim/sim_line.h"

namespace {

void AppendEscaped(std::string& to, std::string_view bytes) {
  to += '"';
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == '\r') {
      to += "\\r";
    } else if (b == '\n') {
      to += "\\n";
    } else if (b == '"' || b == '\\') {
      to += '\\';
      to += c;
    } else if (b >= 0x20 && b < 0x7F) {
      to += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      to += hex;
    }
  }
  to += '"';
}

}  // namespace

std::uint8_t Placed(const std::vector<SimPlacedByte>& placed, std::uint64_t at, std::uint8_t byte) {
  for (const SimPlacedByte& p : placed)
    if (p.at == at) return p.value;
  return byte;
}

// splitmix64: tiny, and the same sequence on every platform.
std::uint64_t CollectorSim::Rng::Next() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

bool CollectorSim::Rng::Chance(double p) {
  if (p <= 0) return false;
  if (p >= 1) return true;
  return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p;
}

std::uint8_t CollectorSim::Rng::Alter(std::uint8_t byte) {
  return static_cast<std::uint8_t>(byte ^ (1 + Next() % 255));
}

void CollectorSim::FromPc(std::uint8_t byte, std::uint64_t timeUs, std::uint32_t rate) {
  if (hungUp_) return;
  ++stats_.bytesIn;
  std::uint64_t at = std::max(timeUs, lastInAt_);
  if (config_.pace) {
    at = std::max(at, rxFree_) + ByteTimeUs(rate);
    rxFree_ = at;
  }
  const bool quiet = !anyInput_ || at - lastInAt_ >= kDockQuietUs;
  anyInput_ = true;
  lastInAt_ = at;

  if (config_.dockRate != 0 && DockTakes(byte, at, rate, quiet)) return;
  const std::uint32_t listen = config_.dockRate != 0 ? relayRate_ : config_.collectorRate;
  if (listen != 0 && rate != listen) {
    ++stats_.lostRateIn;
    if (trace_) Trace(at, "lost, sent at " + std::to_string(rate), std::string(1, char(byte)));
    return;
  }
  // Counted as the PC sent it, whatever befalls it next.
  const SplitMerge fault = SplitOrMerge(byte, true);
  if (rngDropIn_.Chance(config_.faults.dropIn)) {
    ++stats_.injected.dropIn;
    if (trace_) Trace(at, "fault drop_in", std::string(1, char(byte)));
    return;
  }
  if (fault != SplitMerge::None) {
    ++(fault == SplitMerge::Split ? stats_.injected.splitIn : stats_.injected.mergeIn);
    if (trace_) Trace(at, fault == SplitMerge::Split ? "fault split_in" : "fault merge_in");
  }
  if (rngDamageIn_.Chance(config_.faults.damageIn)) {
    const std::uint8_t altered = rngDamageIn_.Alter(byte);
    ++stats_.injected.damageIn;
    if (trace_) {
      char what[40];
      std::snprintf(what, sizeof what, "fault damage_in 0x%02X to 0x%02X", byte, altered);
      Trace(at, what);
    }
    byte = altered;
  }
  byte = Placed(config_.faults.placedIn, heardIn_++, byte);
  pcRate_ = rate;
  CollectorByte(byte, at, quiet);
}

std::uint32_t CollectorSim::OutRate() const {
  if (config_.dockRate != 0) return relayRate_;
  return config_.collectorRate != 0 ? config_.collectorRate : pcRate_;
}

CollectorSim::EmitResult CollectorSim::Emit(std::string_view text, std::uint64_t at) {
  EmitResult result;
  const SimFaults& f = config_.faults;
  const std::uint64_t asked = at;
  if (f.replyDelayMs != 0) {
    // Its reply may come after the PC gave up waiting: counted as late.
    result.late = true;
    at = std::max(at, txFree_) + std::uint64_t{f.replyDelayMs} * 1000;
  }
  if (f.lateMs != 0 && rngLate_.Chance(f.lateProb)) {
    ++stats_.injected.late;
    result.late = true;
    at += std::uint64_t{f.lateMs} * 1000;
    if (trace_) Trace(at, "fault late " + std::to_string(f.lateMs) + " ms");
  }
  const std::uint32_t rate = OutRate();
  stats_.lineRate = rate;
  std::size_t dropped = 0;
  std::size_t damaged = 0;
  std::uint64_t start = std::max(at, txFree_);
  result.startUs = start;
  // Queued behind a late reply, this one reaches the PC late as well.
  if (start > asked) result.late = true;
  std::size_t splits = 0;
  std::size_t merges = 0;
  for (const char c : text) {
    const std::uint64_t number = textOut_++;
    auto byte = static_cast<std::uint8_t>(c);
    const SplitMerge fault = SplitOrMerge(byte, false);
    if (rngDropOut_.Chance(f.dropOut)) {
      ++dropped;
      continue;
    }
    splits += fault == SplitMerge::Split;
    merges += fault == SplitMerge::Merge;
    if (const std::uint8_t placed = Placed(f.placedOut, number, byte); placed != byte) {
      byte = placed;
      ++damaged;
    }
    if (rngDamageOut_.Chance(f.damageOut)) {
      byte = rngDamageOut_.Alter(byte);
      ++damaged;
    }
    EmitRaw(byte, at, rate);
  }
  if (dropped != 0) {
    stats_.injected.dropOut += dropped;
    result.dropped = true;
  }
  if (damaged != 0) {
    stats_.injected.damageOut += damaged;
    result.damaged = true;
  }
  if (splits + merges != 0) {
    stats_.injected.splitOut += splits;
    stats_.injected.mergeOut += merges;
    result.damaged = true;
  }
  // The text as the collector meant it; the faults follow.
  if (trace_) {
    Trace(start, "col> " + std::to_string(rate), text);
    if (dropped != 0) Trace(start, "fault drop_out " + std::to_string(dropped) + " byte(s)");
    if (damaged != 0) Trace(start, "fault damage_out " + std::to_string(damaged) + " byte(s)");
    if (splits != 0) Trace(start, "fault split_out " + std::to_string(splits) + " byte(s)");
    if (merges != 0) Trace(start, "fault merge_out " + std::to_string(merges) + " CR(s)");
  }
  return result;
}

CollectorSim::SplitMerge CollectorSim::SplitOrMerge(std::uint8_t& byte, bool in) {
  const SimFaults& f = config_.faults;
  std::uint64_t& bytes = in ? bytesHeard_ : bytesSaid_;
  std::uint64_t& crs = in ? crsHeard_ : crsSaid_;
  ++bytes;
  const auto chosen = [](const std::vector<std::uint64_t>& at, std::uint64_t n) {
    return std::find(at.begin(), at.end(), n) != at.end();
  };
  if (byte == kSimCr) {
    ++crs;
    Rng& rng = in ? rngMergeIn_ : rngMergeOut_;
    // The draw comes first, so a chosen place does not move the random ones.
    const bool drawn = rng.Chance(in ? f.mergeIn : f.mergeOut);
    if (!drawn && !chosen(in ? f.mergeInAt : f.mergeOutAt, crs)) return SplitMerge::None;
    byte = rng.Alter(byte);
    return SplitMerge::Merge;
  }
  const bool drawn = (in ? rngSplitIn_ : rngSplitOut_).Chance(in ? f.splitIn : f.splitOut);
  if (!drawn && !chosen(in ? f.splitInAt : f.splitOutAt, bytes)) return SplitMerge::None;
  byte = kSimCr;
  return SplitMerge::Split;
}

void CollectorSim::EmitRaw(std::uint8_t byte, std::uint64_t at, std::uint32_t rate) {
  std::uint64_t t = std::max(at, txFree_);
  if (config_.pace) t += ByteTimeUs(rate);
  txFree_ = t;
  out_.push_back(SimByte{t, byte, rate});
  ++stats_.bytesOut;
}

void CollectorSim::Trace(std::uint64_t at, std::string_view what, std::string_view bytes) {
  char time[32];
  std::snprintf(time, sizeof time, "%12.3f ", static_cast<double>(at) / 1000.0);
  std::string line = time;
  line += what;
  if (!bytes.empty()) {
    line += ' ';
    AppendEscaped(line, bytes);
  }
  trace_(line);
}
