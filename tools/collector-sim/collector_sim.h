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
// One state machine in rooms: the line and its faults (sim_line.cpp), the
// dock (sim_dock.cpp), the sessions (collector_sim.cpp).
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/collector-sim/sim_stats.h"

struct SimChecksum {
  std::uint8_t high = 0;
  std::uint8_t low = 0;
};

// The 16-bit sum of the bytes; a half that would be 13 is 14.
SimChecksum SimRecordChecksum(std::string_view bytes);

// Which request words the collector accepts.
enum class SimRequestWords {
  Both,        // GETD, METROL, READ and CIPHER
  Standard,    // GETD and METROL
  Metrologic,  // READ and CIPHER
};

// One byte set to a value by a test, to put a fault exactly where it shows:
// byte number `at` (from 0) of what the collector hears after the dock, or
// of the texts it sends (the dock's own answers aside). A CR splits a line,
// a CR altered joins two.
struct SimPlacedByte {
  std::uint64_t at = 0;
  std::uint8_t value = 0;
};

// Faults, all reproducible from the seed. Probabilities are 0..1; each fault
// draws from its own stream, so turning one on does not move another.
struct SimFaults {
  std::uint64_t seed = 1;
  double corruptFrame = 0;  // per record frame sent: one byte altered
  double corruptFrameIn = 0;  // per frame from the PC: one byte altered
  double dropIn = 0;        // per byte from the PC: lost
  double dropOut = 0;       // per byte of the collector toward the PC: lost
  // Line noise: a byte altered to any other value (a CR too, or made one).
  double damageIn = 0;      // per byte from the PC
  double damageOut = 0;     // per byte of the collector toward the PC
  // A line heard as two: a byte that is not a CR altered into one.
  double splitIn = 0;       // per such byte from the PC
  double splitOut = 0;      // per such byte toward the PC
  // Two lines heard as one: a CR altered into another byte.
  double mergeIn = 0;       // per CR from the PC
  double mergeOut = 0;      // per CR toward the PC
  // The same at chosen places, each counted from 1 over the whole run in
  // its direction: split at the Nth byte (left alone if it is a CR), merge
  // at the Nth CR. Counted as sent, before any other fault: the PC's bytes
  // the collector listens to (not the dock's), and the collector's replies.
  std::vector<std::uint64_t> splitInAt, splitOutAt, mergeInAt, mergeOutAt;
  std::uint32_t lateMs = 0; // a reply starts this much later ...
  double lateProb = 1;      // ... with this probability
  // A slow collector that does one thing at a time: it takes a line up only
  // once its previous reply is out, and replies this long after that. Lines
  // the PC sends meanwhile wait their turn and are each answered in turn.
  std::uint32_t replyDelayMs = 0;
  bool noHandshake = false;                  // request words go unanswered
  std::optional<std::string> handshakeText;  // answered with this (CR added)
  // "After N records" counts the records of the current session: delivered
  // (acknowledged by the PC) in a receive, stored in a send.
  std::optional<std::uint64_t> silentAfter;  // then no reply for the session
  std::optional<std::uint64_t> fullAfter;    // then FULL to the next frame
  double corruptAck = 0;                     // per ACK to a send frame
  std::optional<std::uint64_t> hangupAfter;  // then HungUp(): close the line
  std::vector<SimPlacedByte> placedIn;
  std::vector<SimPlacedByte> placedOut;
};

struct CollectorConfig {
  std::vector<std::string> records;  // delivered on every receive
  std::uint64_t capacity = 0;        // records stored in all; 0: no limit
  std::uint32_t dockRate = 0;        // 0: no dock
  std::uint32_t collectorRate = 0;   // without a dock; 0: any rate
  SimRequestWords words = SimRequestWords::Both;
  bool pace = false;                 // each byte takes 10 bit times
  std::uint8_t leadByte = '0';       // first byte of a receive frame
  std::string badFrameReply = "NAK"; // to a send frame failing its checksum
  SimFaults faults;
};

// A byte toward the PC: available to it at timeUs, travelling at rate.
struct SimByte {
  std::uint64_t timeUs = 0;
  std::uint8_t value = 0;
  std::uint32_t rate = 0;
};

// Silence on the line before a 0x0F counts as a dock probe.
inline constexpr std::uint64_t kDockQuietUs = 100'000;
// A receive whose OVER drew no NAK counts as ended after this long.
inline constexpr std::uint64_t kOverSettleUs = 1'000'000;
// Longest line the collector gathers; the rest up to the CR is discarded.
inline constexpr std::size_t kSimMaxLine = 1024;

class CollectorSim {
 public:
  explicit CollectorSim(CollectorConfig config);

  // One byte written by the PC at timeUs with its port at rate. Times must
  // not go backwards.
  void FromPc(std::uint8_t byte, std::uint64_t timeUs, std::uint32_t rate);
  // Lets time-outs run out (the end of a receive whose OVER drew no NAK).
  void Tick(std::uint64_t nowUs);

  // Appends the bytes produced since the last call, in time order; their
  // times may lie ahead of the last input (late replies, pacing).
  void TakeToPc(std::vector<SimByte>& out);

  // The PC's port was set to another rate when a byte reached it.
  void NoteLostToPc(std::uint64_t count = 1) { stats_.lostRateOut += count; }

  // The hang-up fault fired: the line is to be closed; input is ignored.
  bool HungUp() const { return hungUp_; }

  const CollectorStats& Stats() const { return stats_; }
  // Records stored by send sessions, in order.
  const std::vector<std::string>& Stored() const { return stored_; }

  // Called with one line per event (lines in and out, faults, dock) when
  // set; nothing is formatted otherwise.
  void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

 private:
  enum class State { Idle, Delivering, Storing };
  enum class LastReply { None, CleanAck, ImpairedAck, Bad };

  struct Rng {
    std::uint64_t state;
    std::uint64_t Next();
    bool Chance(double p);  // draws only when 0 < p
    std::uint8_t Alter(std::uint8_t byte);  // any other value
  };

  bool DockTakes(std::uint8_t byte, std::uint64_t at, std::uint32_t rate, bool quiet);
  void CollectorByte(std::uint8_t byte, std::uint64_t at, bool quiet);
  void HandleLine(std::uint64_t at);
  void HandleDelivering(std::uint64_t at);
  void HandleStoring(std::uint64_t at);
  void StartSession(State state, std::uint64_t at);
  void EndSession();
  void SendFrame(std::size_t index, std::uint64_t at, bool resend);
  void SendOver(std::uint64_t at);
  void CorruptFrameIn(std::uint64_t at);
  // Queues text toward the PC at the collector's rate, with the late, drop
  // and damage faults, and tells which of them struck; a reply that has to
  // wait for the line (behind a late one) counts as late.
  struct EmitResult {
    bool dropped = false;
    bool damaged = false;
    bool late = false;
    std::uint64_t startUs = 0;  // when its first byte goes out
  };
  EmitResult Emit(std::string_view text, std::uint64_t at);
  // Keeps track of an answer to a send frame; true when it was impaired.
  bool NoteAnswer(const EmitResult& result, bool corrupted);
  void EmitRaw(std::uint8_t byte, std::uint64_t at, std::uint32_t rate);
  // The split and merge faults on one byte from the PC (in) or toward it,
  // counted for the faults at chosen places.
  enum class SplitMerge { None, Split, Merge };
  SplitMerge SplitOrMerge(std::uint8_t& byte, bool in);
  bool IsReceiveWord(std::string_view line) const;
  bool IsSendWord(std::string_view line) const;
  bool RecordsDone(std::uint64_t sessionCount, std::uint64_t at);
  std::uint32_t OutRate() const;
  void Trace(std::uint64_t at, std::string_view what, std::string_view bytes = {});

  CollectorConfig config_;
  CollectorStats stats_;
  std::vector<SimByte> out_;
  std::vector<std::string> stored_;
  std::function<void(const std::string&)> trace_;

  Rng rngCorruptFrame_, rngDropIn_, rngDropOut_, rngLate_, rngCorruptAck_, rngCorruptFrameIn_,
      rngDamageIn_, rngDamageOut_, rngSplitIn_, rngSplitOut_, rngMergeIn_, rngMergeOut_;
  // Bytes and CRs of each direction so far, for the faults at chosen places.
  std::uint64_t bytesHeard_ = 0, crsHeard_ = 0, bytesSaid_ = 0, crsSaid_ = 0;

  // Line timing.
  bool anyInput_ = false;
  std::uint64_t lastInAt_ = 0;
  std::uint64_t rxFree_ = 0;  // pacing: when the PC's next byte can arrive
  std::uint64_t txFree_ = 0;  // when the collector's next byte can start
  std::uint32_t pcRate_ = 0;  // rate of the PC's last byte heard
  std::uint64_t heardIn_ = 0;  // bytes that reached the collector
  std::uint64_t textOut_ = 0;  // bytes of its texts toward the PC

  // Dock.
  int dockStep_ = -1;  // -1 relaying; 0..2 expecting 0x07, the digit, "Q"
  std::uint64_t dockLastAt_ = 0;
  std::uint32_t relayRate_ = 0;
  std::uint32_t pendingRate_ = 0;

  // Collector.
  State state_ = State::Idle;
  std::string line_;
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
