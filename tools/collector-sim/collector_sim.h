// A simulated data collector, with an optional IR dock in front of it, as a
// pure state machine on an abstract clock: bytes from the PC go in, bytes
// toward the PC come out, each stamped with a time in microseconds and the
// line rate it travels at. No I/O, so the same collector drives the unit
// tests on simulated time and the collector-sim program on a pseudo-terminal.
//
//   CollectorConfig   records to deliver, capacity, dock, rates, faults
//   CollectorSim      FromPc / Tick in, TakeToPc out, Stats, Stored
//   CollectorStats    every count (tools/collector-sim/sim_stats.h)
//   SimChecksum       the collector's own checksum (13 sent as 14)
//
// One state machine in rooms, each owning its state, the arrows running one
// way: the sessions (collector_sim.cpp) hold the dock (sim_dock.h), which
// answers and relays over the line, and the line (sim_line.h: its faults,
// byte counts, pacing, the bytes queued toward the PC, the trace). What it is
// told: sim_config.h.
//
// Usage:
//   CollectorConfig config;
//   config.records = {"12,34", "56"};
//   config.dockRate = 9600;
//   CollectorSim sim(config);
//   sim.FromPc(byte, nowUs, pcRate);          // each byte the PC writes
//   std::vector<SimByte> out;
//   sim.TakeToPc(out);                        // bytes to queue toward the PC
//   sim.Tick(nowUs);                          // now and then, to end a session
//
// The collector answers lines that end in CR:
//   receive  GETD / READ -> ACK; ACK -> next record frame (lead byte, record,
//            checksum low, high, CR) or OVER; NAK -> the same frame again.
//   send     METROL / CIPHER -> ACK; each frame (record, high, low, CR) ->
//            ACK and stored, the bad-frame reply, or FULL; OVER ends.
// A request word is taken in any state and starts a new session.
//
// The IR dock listens for the probe byte 0x0F at its own rate, after at least
// kDockQuietUs of silence on the line (the PC's opening always leaves more),
// answers 0x0F, takes 0x07, a speed digit and "Q", and from then on relays the
// collector at the programmed rate. Before its first programming it relays at
// its own rate. Without a dock the collector listens at collectorRate, or at
// any rate when that is 0 (it then answers at the rate of the PC's last byte);
// probe bytes at the start of a line and empty lines are ignored.
//
// A byte sent at a rate other than the one its receiver listens at is lost:
// the simulator drops the PC's bytes itself; bytes toward the PC carry their
// rate, and whoever delivers them drops those that reach a port set to
// another rate (and may tell NoteLostToPc).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/collector-sim/sim_config.h"
#include "tools/collector-sim/sim_dock.h"
#include "tools/collector-sim/sim_line.h"
#include "tools/collector-sim/sim_stats.h"

struct SimChecksum {
  std::uint8_t high = 0;
  std::uint8_t low = 0;
};

// The 16-bit sum of the bytes; a half that would be 13 is 14.
SimChecksum SimRecordChecksum(std::string_view bytes);

class CollectorSim {
 public:
  explicit CollectorSim(CollectorConfig config);
  // Its rooms hold on to its configuration and counts: it stays where it is.
  CollectorSim(const CollectorSim&) = delete;
  CollectorSim& operator=(const CollectorSim&) = delete;

  // One byte written by the PC at timeUs with its port at rate. Times must
  // not go backwards.
  void FromPc(std::uint8_t byte, std::uint64_t timeUs, std::uint32_t rate);
  // Lets time-outs run out (the end of a receive whose OVER drew no NAK).
  void Tick(std::uint64_t nowUs);

  // Appends the bytes produced since the last call, in time order; their
  // times may lie ahead of the last input (late replies, pacing).
  void TakeToPc(std::vector<SimByte>& out) { line_.TakeToPc(out); }

  // The PC's port was set to another rate when a byte reached it.
  void NoteLostToPc(std::uint64_t count = 1) { stats_.lostRateOut += count; }

  // The hang-up fault fired: the line is to be closed; input is ignored.
  bool HungUp() const { return hungUp_; }

  const CollectorStats& Stats() const { return stats_; }
  // Records stored by send sessions, in order.
  const std::vector<std::string>& Stored() const { return stored_; }

  // Called with one line per event (lines in and out, faults, dock) when
  // set; nothing is formatted otherwise.
  void SetTrace(std::function<void(const std::string&)> trace) { line_.SetTrace(std::move(trace)); }

 private:
  enum class State { Idle, Delivering, Storing };
  enum class LastReply { None, CleanAck, ImpairedAck, Bad };

  void CollectorByte(std::uint8_t byte, std::uint64_t at, bool quiet);
  void HandleLine(std::uint64_t at);
  void HandleDelivering(std::uint64_t at);
  void HandleStoring(std::uint64_t at);
  void StartSession(State state, std::uint64_t at);
  void EndSession();
  void SendFrame(std::size_t index, std::uint64_t at, bool resend);
  void SendOver(std::uint64_t at);
  void CorruptFrameIn(std::uint64_t at);
  // Queues text toward the PC at the collector's rate (SimLine::Emit).
  SimLine::EmitResult Emit(std::string_view text, std::uint64_t at) { return line_.Emit(text, at, OutRate()); }
  // Keeps track of an answer to a send frame; true when it was impaired.
  bool NoteAnswer(const SimLine::EmitResult& result, bool corrupted);
  bool IsReceiveWord(std::string_view line) const;
  bool IsSendWord(std::string_view line) const;
  bool RecordsDone(std::uint64_t sessionCount, std::uint64_t at);
  // The rate the collector listens and talks at: the dock's relay rate, its
  // own, or that of the PC's last byte.
  std::uint32_t ListenRate() const;
  std::uint32_t OutRate() const;

  // Declared first: the rooms below hold on to them.
  const CollectorConfig config_;
  CollectorStats stats_;
  SimLine line_;
  SimDock dock_;

  std::vector<std::string> stored_;
  // The session faults' streams (the line has its own).
  SimRng rngCorruptFrame_, rngCorruptAck_, rngCorruptFrameIn_;

  State state_ = State::Idle;
  std::string lineText_;  // the line being gathered, without its CR
  bool overlong_ = false;
  bool silent_ = false;
  bool hungUp_ = false;
  std::uint64_t sessionRecords_ = 0;
  // Receive session: what went out last.
  enum class Out { Nothing, Frame, Over };
  Out lastOut_ = Out::Nothing;
  std::size_t current_ = 0;  // the record whose frame is out
  bool overDamaged_ = false;
  std::uint64_t overAt_ = 0;
  // Send session.
  LastReply lastReply_ = LastReply::None;
  // Answers of the send session that did not reach the PC whole and in
  // time: since the last record was stored, since the last new record was
  // first stored, and between the store before that and its first copy.
  bool impairedSinceStore_ = false;
  bool impairedSinceNew_ = false;
  bool impairedLead_ = false;
  bool answeredInSession_ = false;
  std::uint64_t lastAnswerAt_ = 0;  // when the last answer went out
  std::string lastFrameLine_;
};
