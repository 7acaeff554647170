// What a simulated collector is told (its records, rates, dock and faults)
// and the bytes it sends toward the PC: shared by its rooms
// (tools/collector-sim/collector_sim.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // The request word's ACK on time whatever the two above say: a collector
  // slow only with its records.
  bool promptHandshake = false;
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
