// The line between the PC and the simulated collector, a room of its own:
// the PC's bytes as the collector hears them (pacing, quiet, the rate it
// listens at, the faults on the way in), the collector's texts as the PC gets
// them (late, paced, the faults on the way out), the fault streams and byte
// counts of both directions, the bytes queued toward the PC, and the trace
// that the dock and the sessions write to as well.
//
//   SimRng     a fault's own random stream
//   SimLine    Arrive / Hear in, Emit / EmitRaw out, TakeToPc, Trace
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/collector-sim/sim_config.h"
#include "tools/collector-sim/sim_stats.h"

inline constexpr std::uint8_t kSimCr = 13;
// The dock's probe, which an opening without a dock sends as well.
inline constexpr std::uint8_t kSimProbe = 0x0F;

// One byte's time on the line at rate (8N1: a start bit, 8 data bits, a stop
// bit); 0 for no rate.
inline std::uint64_t ByteTimeUs(std::uint32_t rate) { return rate == 0 ? 0 : (10'000'000u + rate / 2) / rate; }

// splitmix64: tiny, and the same sequence on every platform.
struct SimRng {
  std::uint64_t state;
  std::uint64_t Next();
  bool Chance(double p);  // draws only when 0 < p
  std::uint8_t Alter(std::uint8_t byte);  // any other value
};

class SimLine {
 public:
  // Holds on to both: they belong to the collector that holds the line.
  SimLine(const CollectorConfig& config, CollectorStats& stats);

  // A byte of the PC's reaches the collector's end of the line: when (paced
  // behind the one before) and whether the line was quiet before it.
  struct Arrival {
    std::uint64_t at = 0;
    bool quiet = false;
  };
  Arrival Arrive(std::uint64_t timeUs, std::uint32_t rate);
  // The collector listening at listen (0: any rate) hears the byte, with the
  // faults on the way in applied; false when it is lost.
  bool Hear(std::uint8_t& byte, std::uint64_t at, std::uint32_t rate, std::uint32_t listen);
  // The rate of the PC's last byte heard.
  std::uint32_t PcRate() const { return pcRate_; }

  // Queues text toward the PC at rate, with the late, drop and damage
  // faults, and tells which of them struck; a reply that has to wait for the
  // line (behind a late one) counts as late.
  struct EmitResult {
    bool dropped = false;
    bool damaged = false;
    bool late = false;
    std::uint64_t startUs = 0;  // when its first byte goes out
  };
  // delayed: false for a reply the lateness faults leave alone.
  EmitResult Emit(std::string_view text, std::uint64_t at, std::uint32_t rate, bool delayed = true);
  // One byte toward the PC, no faults (the dock's answer).
  void EmitRaw(std::uint8_t byte, std::uint64_t at, std::uint32_t rate);
  // When the collector's next byte can start.
  std::uint64_t TxFree() const { return txFree_; }
  void TakeToPc(std::vector<SimByte>& out);

  void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }
  // Whether a trace is set: callers format nothing otherwise.
  bool Tracing() const { return static_cast<bool>(trace_); }
  void Trace(std::uint64_t at, std::string_view what, std::string_view bytes = {});

 private:
  // The split and merge faults on one byte from the PC (in) or toward it,
  // counted for the faults at chosen places.
  enum class SplitMerge { None, Split, Merge };
  SplitMerge SplitOrMerge(std::uint8_t& byte, bool in);

  const CollectorConfig& config_;
  CollectorStats& stats_;
  std::vector<SimByte> out_;
  std::function<void(const std::string&)> trace_;

  SimRng rngDropIn_, rngDropOut_, rngLate_, rngDamageIn_, rngDamageOut_, rngSplitIn_, rngSplitOut_,
      rngMergeIn_, rngMergeOut_;
  // Bytes and CRs of each direction as sent, before any fault, for the faults
  // at chosen places; the number of a byte toward the PC is its place for the
  // placed bytes too.
  std::uint64_t bytesHeard_ = 0, crsHeard_ = 0, bytesSaid_ = 0, crsSaid_ = 0;
  std::uint64_t heardIn_ = 0;  // bytes that reached the collector: the placed bytes' places

  bool anyInput_ = false;
  std::uint64_t lastInAt_ = 0;
  std::uint64_t rxFree_ = 0;  // pacing: when the PC's next byte can arrive
  std::uint64_t txFree_ = 0;  // when the collector's next byte can start
  std::uint32_t pcRate_ = 0;  // rate of the PC's last byte heard
};
