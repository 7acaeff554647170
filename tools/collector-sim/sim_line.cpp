/*
 * Moves bytes in both directions between the PC and the simulated collector, stamping each with a
 * time in microseconds. Inbound, Arrive fixes the time and Hear then takes that time, checks the
 * rate and applies the faults. Outbound, Emit applies the faults to a text byte by byte and passes
 * the survivors to EmitRaw, which queues them in out_ until TakeToPc collects them. Both senders
 * share txFree_, so replies never overlap, and each fault draws from its own random stream, so a
 * seed repeats a run.
 */
#include "tools/collector-sim/sim_line.h"

#include <algorithm>
#include <cstdio>

namespace {

void AppendEscaped(std::string& to, std::string_view bytes) {
  to += '"';
  for (const char c : bytes) {
    // Unsigned, since a plain char may be negative: 0xFF has to fail the range test below and
    // print as FF.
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

// The byte a test placed at number at, or byte.
std::uint8_t Placed(const std::vector<SimPlacedByte>& placed, std::uint64_t at, std::uint8_t byte) {
  // With two entries for one place, the first wins.
  for (const SimPlacedByte& p : placed)
    if (p.at == at) return p.value;
  return byte;
}

}  // namespace

std::uint64_t SimRng::Next() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

bool SimRng::Chance(double p) {
  // Probabilities of 0 and 1 are settled without a draw, so the stream stays where it was.
  if (p <= 0) return false;
  if (p >= 1) return true;
  // The top 53 bits fit a double exactly and scale to a value from 0 up to but not including 1.
  return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p;
}

std::uint8_t SimRng::Alter(std::uint8_t byte) {
  // The mask is 1 to 255, never 0, so the result always differs: a CR (0x0D) with mask 1 becomes
  // 0x0C.
  return static_cast<std::uint8_t>(byte ^ (1 + Next() % 255));
}

// The seed is read only here; the probabilities are read through config_ at every byte.
SimLine::SimLine(const CollectorConfig& config, CollectorStats& stats)
    : config_(config),
      stats_(stats),
      rngDropIn_{config.faults.seed ^ 0x2000000000000002u},
      rngDropOut_{config.faults.seed ^ 0x3000000000000003u},
      rngLate_{config.faults.seed ^ 0x4000000000000004u},
      rngDamageIn_{config.faults.seed ^ 0x7000000000000007u},
      rngDamageOut_{config.faults.seed ^ 0x8000000000000008u},
      rngSplitIn_{config.faults.seed ^ 0x9000000000000009u},
      rngSplitOut_{config.faults.seed ^ 0xA00000000000000Au},
      rngMergeIn_{config.faults.seed ^ 0xB00000000000000Bu},
      rngMergeOut_{config.faults.seed ^ 0xC00000000000000Cu} {}

SimLine::Arrival SimLine::Arrive(std::uint64_t timeUs, std::uint32_t rate) {
  ++stats_.bytesIn;
  // Never before the previous byte, or the unsigned subtraction below would wrap.
  std::uint64_t at = std::max(timeUs, lastInAt_);
  if (config_.pace) {
    // The stamp is the end of the byte. At 9600 a byte takes 1042 us, so two bytes given at time 0
    // arrive at 1042 and 2084.
    at = std::max(at, rxFree_) + ByteTimeUs(rate);
    rxFree_ = at;
  }
  // Must precede the update of lastInAt_. The very first byte counts as coming after quiet.
  const bool quiet = !anyInput_ || at - lastInAt_ >= kDockQuietUs;
  anyInput_ = true;
  lastInAt_ = at;
  return Arrival{at, quiet};
}

bool SimLine::Hear(std::uint8_t& byte, std::uint64_t at, std::uint32_t rate, std::uint32_t listen) {
  // A byte at the wrong rate leaves before any draw or count of places, so it shifts no later
  // fault.
  if (listen != 0 && rate != listen) {
    ++stats_.lostRateIn;
    if (trace_) Trace(at, "lost, sent at " + std::to_string(rate), std::string(1, char(byte)));
    return false;
  }
  // Counted as the PC sent it, whatever befalls it next.
  const SplitMerge fault = SplitOrMerge(byte, true);
  // Tested after SplitOrMerge, so a dropped byte keeps its place in the counts, but its split or
  // merge is not recorded.
  if (rngDropIn_.Chance(config_.faults.dropIn)) {
    ++stats_.injected.dropIn;
    if (trace_) Trace(at, "fault drop_in", std::string(1, char(byte)));
    return false;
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
  // Comes last and so overrides the random damage. heardIn_ starts at 0 and skips lost bytes.
  byte = Placed(config_.faults.placedIn, heardIn_++, byte);
  pcRate_ = rate;
  return true;
}

SimLine::EmitResult SimLine::Emit(std::string_view text, std::uint64_t at, std::uint32_t rate, bool delayed) {
  EmitResult result;
  const SimFaults& f = config_.faults;
  const std::uint64_t asked = at;
  // The delay runs from the end of the previous reply: with txFree_ at 5000, at 2000 and 10 ms,
  // the text starts at 15000.
  if (f.replyDelayMs != 0 && delayed) {
    // Its reply may come after the PC gave up waiting: counted as late.
    result.late = true;
    at = std::max(at, txFree_) + std::uint64_t{f.replyDelayMs} * 1000;
  }
  // The draw is the last condition, so replies exempt from lateness do not advance rngLate_.
  if (f.lateMs != 0 && delayed && rngLate_.Chance(f.lateProb)) {
    ++stats_.injected.late;
    result.late = true;
    at += std::uint64_t{f.lateMs} * 1000;
    if (trace_) Trace(at, "fault late " + std::to_string(f.lateMs) + " ms");
  }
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
    // Read before the count rises, so placed bytes are numbered from 0, while the chosen splits
    // and merges are numbered from 1.
    const std::uint64_t number = bytesSaid_;  // counted in SplitOrMerge
    auto byte = static_cast<std::uint8_t>(c);
    const SplitMerge fault = SplitOrMerge(byte, false);
    // A dropped byte never reaches EmitRaw, so it takes no time on the line and the next one
    // closes the gap.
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

// Changes byte in place and leaves the recording to the caller. CRs can only merge and other bytes
// can only split. Both advance the byte count, so in "ab", CR, "cd" a split chosen at place 3
// falls on the CR and does nothing.
SimLine::SplitMerge SimLine::SplitOrMerge(std::uint8_t& byte, bool in) {
  const SimFaults& f = config_.faults;
  std::uint64_t& bytes = in ? bytesHeard_ : bytesSaid_;
  std::uint64_t& crs = in ? crsHeard_ : crsSaid_;
  ++bytes;
  const auto chosen = [](const std::vector<std::uint64_t>& at, std::uint64_t n) {
    return std::find(at.begin(), at.end(), n) != at.end();
  };
  if (byte == kSimCr) {
    ++crs;
    SimRng& rng = in ? rngMergeIn_ : rngMergeOut_;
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

void SimLine::EmitRaw(std::uint8_t byte, std::uint64_t at, std::uint32_t rate) {
  std::uint64_t t = std::max(at, txFree_);
  // With pacing the stamp is when the byte has fully passed; without it, a whole text shares one
  // time.
  if (config_.pace) t += ByteTimeUs(rate);
  txFree_ = t;
  out_.push_back(SimByte{t, byte, rate});
  ++stats_.bytesOut;
}

// Call only with a trace set: an empty std::function throws when called. Times print in
// milliseconds, 1234567 us as 1234.567.
void SimLine::Trace(std::uint64_t at, std::string_view what, std::string_view bytes) {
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

void SimLine::TakeToPc(std::vector<SimByte>& out) {
  // Swapping spares a copy; otherwise the bytes go behind those the caller still holds, in order.
  if (out.empty()) {
    out.swap(out_);
  } else {
    out.insert(out.end(), out_.begin(), out_.end());
  }
  out_.clear();
}
