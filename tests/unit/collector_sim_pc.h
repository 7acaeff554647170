// The PC's side of a line to the simulated collector, for the tests that
// drive its state machine byte by byte on a simulated clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/collector-sim/collector_sim.h"

// The PC's side of the line: writes texts at a rate, hears what comes back.
struct Pc {
  explicit Pc(CollectorSim& s) : sim(s) {}

  // Each byte at the current time; then the clock moves on by gapUs.
  void Say(std::string_view text, std::uint64_t gapUs = 1000) {
    for (const char c : text) sim.FromPc(static_cast<std::uint8_t>(c), now, rate);
    now += gapUs;
    Collect();
  }
  void Collect() {
    std::vector<SimByte> out;
    sim.TakeToPc(out);
    for (const SimByte& b : out) {
      heard.push_back(static_cast<char>(b.value));
      bytes.push_back(b);
    }
  }
  // Everything heard since the last call.
  std::string Heard() { return std::exchange(heard, {}); }
  // The next line heard, without its CR.
  std::optional<std::string> Line() {
    const std::size_t cr = heard.find('\r');
    if (cr == std::string::npos) return std::nullopt;
    std::string line = heard.substr(0, cr);
    heard.erase(0, cr + 1);
    return line;
  }

  CollectorSim& sim;
  std::uint64_t now = 0;
  std::uint32_t rate = 115200;
  std::string heard;
  std::vector<SimByte> bytes;
};

// What the PC checks on a receive frame (its CR dropped): lead byte and
// record summed, low then high.
inline std::optional<std::string> RecordOf(const std::string& line) {
  if (line.size() < 2) return std::nullopt;
  const SimChecksum sum = SimRecordChecksum(std::string_view(line).substr(0, line.size() - 2));
  if (static_cast<std::uint8_t>(line[line.size() - 2]) != sum.low ||
      static_cast<std::uint8_t>(line[line.size() - 1]) != sum.high) {
    return std::nullopt;
  }
  return line.size() < 3 ? "" : line.substr(1, line.size() - 3);
}

inline std::string SendFrame(const std::string& record) {
  const SimChecksum sum = SimRecordChecksum(record);
  return record + char(sum.high) + char(sum.low) + "\r";
}

// A receive as the PC runs it: ACK after a good frame, NAK after a bad one
// or after OVER. Returns the records in the order accepted.
inline std::vector<std::string> PcReceive(Pc& pc, int maxLines = 10000) {
  std::vector<std::string> got;
  pc.Say("GETD\r");
  EXPECT_EQ(pc.Line(), "ACK");
  pc.Say("ACK\r");
  for (int i = 0; i < maxLines; ++i) {
    const std::optional<std::string> line = pc.Line();
    if (!line) {
      ADD_FAILURE() << "the collector did not answer";
      break;
    }
    const std::optional<std::string> record = RecordOf(*line);
    if (*line == "OVER") {
      pc.Say("NAK\r");
      break;
    }
    if (record) {
      got.push_back(*record);
      pc.Say("ACK\r");
    } else {
      pc.Say("NAK\r");
    }
  }
  return got;
}

// A send as the PC runs it: each frame again until "ACK", then OVER.
inline void PcSend(Pc& pc, const std::vector<std::string>& records) {
  pc.Say("METROL\r");
  ASSERT_EQ(pc.Line(), "ACK");
  for (const std::string& r : records) {
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 100) << "record " << r;
      pc.Say(SendFrame(r));
      if (pc.Line() == "ACK") break;
    }
  }
  pc.Say("OVER\r");
}
