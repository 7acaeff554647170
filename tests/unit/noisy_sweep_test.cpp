// One or two faults at every byte position of a six-record transfer, both
// directions, with a prompt and with a slow collector: a run that ends with
// no "ERR: " text has exactly the source, and no collector or list holds
// more copies of a record than the program reported.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"
#include "support/collector_peer.h"
#include "support/sim_platform.h"

namespace {

constexpr int kBaud = 115200;
const std::vector<std::string> kSource = {"A", "A", "B", "B", "C", "C"};

struct Outcome {
  int result = 0;
  std::vector<std::string> held;  // the collector's (send) or the list (receive)
  std::vector<std::string> texts;
};

struct Faults {
  std::vector<std::uint64_t> splitIn, splitOut, mergeIn, mergeOut;
};

Outcome Run(bool send, std::uint32_t replyDelayMs, const Faults& f, std::uint8_t lead = '0') {
  CollectorConfig config;
  config.dockRate = 9600;
  config.leadByte = lead;
  if (!send) config.records = kSource;
  config.faults.splitInAt = f.splitIn;
  config.faults.splitOutAt = f.splitOut;
  config.faults.mergeInAt = f.mergeIn;
  config.faults.mergeOutAt = f.mergeOut;
  config.faults.replyDelayMs = replyDelayMs;
  SimPlatform sim;
  SimPort port{sim};
  CollectorSimPeer peer(config);
  ResetRunSettings();
  StopRequested = false;
  SetPlatform(&sim);
  sim.Attach("COM3:", port);
  port.SetPeer(&peer);
  peer.HangUpOn(port);
  port.RecordCalls(false);
  Outcome out;
  TRecordList list;
  if (send)
    for (const std::string& r : kSource) list.Add(r);
  const StatusSink sink = [&](const std::string& t) { out.texts.push_back(t); };
  out.result = send ? SendRecords(3, kBaud, list, sink).rate : ReceiveRecords(3, kBaud, list, sink).rate;
  out.held = send ? peer.Sim().Stored() : list.Lines();
  SetPlatform(nullptr);
  ResetRunSettings();
  return out;
}

// What is wrong with an outcome, or empty. Copies are counted per record
// value (a run of equal records is one): held beyond the source against
// the copies reported for any record of that value.
std::string Wrong(bool send, const Outcome& o) {
  bool error = false;
  std::map<std::string, long> reported, extra;
  static const std::regex number("Rekord nr: ([0-9]+)$");
  static const std::regex times("\\(do ([0-9]+) ");
  std::int64_t failedAt = 0;
  for (const std::string& t : o.texts) {
    if (t.rfind("ERR: ", 0) == 0) error = true;
    std::smatch m;
    if (!std::regex_search(t, m, number)) continue;
    const auto r = std::stoll(m[1]);
    const bool copy = t.find("dwukrotnie"_w1250) != std::string::npos || t.find("kopia"_w1250) != std::string::npos;
    const bool mayHold = t.rfind("INFO: ", 0) == 0;
    if (t.find("powtórzeń"_w1250) != std::string::npos) failedAt = r;
    if (!copy && !mayHold) continue;
    const std::vector<std::string>& numbered = send ? kSource : o.held;
    if (r < 1 || static_cast<std::size_t>(r) > numbered.size()) return "a report names no record: " + t;
    std::smatch c;
    reported[numbered[static_cast<std::size_t>(r - 1)]] +=
        std::regex_search(t, c, times) ? std::stol(c[1]) : 1;
  }
  if (o.result == kBaud && !error && o.held != kSource) return "exit 0 but not exact";
  // Align: each line held is the next record, or one more of the last one.
  std::size_t s = 0;
  for (const std::string& h : o.held) {
    if (s < kSource.size() && h == kSource[s]) {
      ++s;
    } else if (s > 0 && h == kSource[s - 1]) {
      ++extra[h];
    } else {
      return "held out of order";
    }
  }
  if (o.result == kBaud && s != kSource.size()) return "success but a record missing";
  // A failed send: what the collector holds of the record it failed on and
  // after is beyond what was confirmed.
  if (send && failedAt > 0 && s >= static_cast<std::size_t>(failedAt))
    extra[kSource[static_cast<std::size_t>(failedAt - 1)]] += static_cast<long>(s) - (failedAt - 1);
  for (const auto& [value, n] : extra)
    if (n > reported[value])
      return "record " + value + " held " + std::to_string(n) + " times more, reported " +
             std::to_string(reported[value]);
  return {};
}

std::string Describe(const Outcome& o) {
  std::string d = "result " + std::to_string(o.result) + ", held";
  for (const std::string& h : o.held) d += " " + h;
  for (const std::string& t : o.texts)
    if (t.rfind("ERR", 0) == 0 || t.rfind("INFO", 0) == 0) d += " | " + t;
  return d;
}

// The bytes and CRs a clean run carries each way, counted generously.
constexpr std::uint64_t kMostBytes = 48;
constexpr std::uint64_t kMostCrs = 12;

void Sweep(bool send, std::uint32_t replyDelayMs, bool pairs) {
  int runs = 0;
  for (int kind = 0; kind < 4; ++kind) {
    const std::uint64_t last = kind < 2 ? kMostBytes : kMostCrs;
    for (std::uint64_t i = 1; i <= last; ++i) {
      for (std::uint64_t j = pairs ? i + 1 : i; j <= (pairs ? last : i); ++j) {
        std::vector<std::uint64_t> at = {i};
        if (pairs) at.push_back(j);
        Faults f;
        (kind == 0 ? f.splitIn : kind == 1 ? f.splitOut : kind == 2 ? f.mergeIn : f.mergeOut) = at;
        const Outcome o = Run(send, replyDelayMs, f);
        ++runs;
        const std::string wrong = Wrong(send, o);
        EXPECT_EQ(wrong, "") << (send ? "send" : "receive") << " delay " << replyDelayMs << " "
                             << (kind == 0   ? "split in"
                                 : kind == 1 ? "split out"
                                 : kind == 2 ? "merge in"
                                             : "merge out")
                             << " at " << i << (pairs ? "," + std::to_string(j) : "") << ": " << Describe(o);
      }
    }
  }
  EXPECT_GT(runs, 0);
}

}  // namespace

TEST(NoisySweep, OneFaultAtEveryBytePrompt) {
  for (const bool send : {false, true}) Sweep(send, 0, false);
}

TEST(NoisySweep, OneFaultAtEveryByteSlowCollector) {
  for (const bool send : {false, true}) Sweep(send, 200, false);
}

TEST(NoisySweep, TwoFaultsAtEveryPairOfBytesPrompt) {
  for (const bool send : {false, true}) Sweep(send, 0, true);
}

TEST(NoisySweep, TwoFaultsAtEveryPairOfBytesSlowCollector) {
  for (const bool send : {false, true}) Sweep(send, 200, true);
}
