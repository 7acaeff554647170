// noise_table: the receive and the send on simulated time against the
// simulated collector on a noisy line, many seeds per cell, and what came of
// them: runs that ended in success with a result not exactly the source
// (never acceptable), and runs that reported a possible copy, with how many
// of those really held one.
//
//   noise_table [--seeds N] [--records N] [--kinds damage,drop,split,merge]
//               [--check] [--expect EXIT0,REPORTED,REAL] [--quiet]
//
// One cell is a direction, a fault toward one side at one rate, records
// equal in runs or all distinct, a prompt or a late collector, and one of
// the two pairs of request words. Seeds 1..N in every cell: a cell is
// reproduced by its seed alone; every run that ended in success with a
// wrong result is named on stderr, with its seed. A receive's cells run
// with the collector's lead byte "0" and 0 (which a lost byte leaves the sum
// unchanged by). --check: exit status 1 when there was any, or when a
// collector or a list held more copies of a record than the program
// reported, or, with --expect, when the runs ending exit 0, those reporting
// a copy or those really holding one moved from the figures recorded.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"
#include "support/collector_peer.h"
#include "support/link_rig.h"
#include "support/sim_platform.h"
#include "tools/collector-sim/sim_records.h"

namespace {

struct Cell {
  bool send = false;
  std::string kind;  // damage, drop, split or merge
  bool toPc = false; // the fault strikes bytes toward the PC, else toward the collector
  double rate = 0;
  bool equal = false;
  bool late = false;
  int metrologic = 0;
  std::uint8_t lead = '0';

  std::string Name() const {
    char rateText[16];
    std::snprintf(rateText, sizeof rateText, "%g", rate);
    return std::string(send ? "send" : "receive") + " | " + kind + (toPc ? "-out" : "-in") + " " +
           rateText + " | " + (equal ? "equal" : "distinct") + " | " + (late ? "late" : "prompt") +
           " | " + (metrologic ? "READ/CIPHER" : "GETD/METROL") + (lead == 0 ? ", lead 0" : "");
  }
};

struct Tally {
  std::uint64_t runs = 0, success = 0, wrong = 0, wrongLost = 0, wrongDoubled = 0, reported = 0,
                reportedReal = 0, silentCopies = 0, changed = 0, heldBeyond = 0;
};

// splitmix64, as the collector's faults use.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// Barcodes in runs of one to four equal values, as inventory counts are;
// or every record different.
std::vector<std::string> Records(std::uint64_t seed, std::size_t count, bool equal) {
  if (!equal) return GenerateRecords(count, 20);
  std::vector<std::string> records;
  std::uint64_t state = Mix(seed);
  while (records.size() < count) {
    state = Mix(state);
    const std::string code = "59012" + std::to_string(1'000'000 + state % 9'000'000) + ",1";
    for (std::uint64_t k = 1 + (state >> 32) % 4; k > 0 && records.size() < count; --k)
      records.push_back(code);
  }
  return records;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The number after the last "Rekord nr: " of a text, and the K of "(do K "
// in it (1 without).
std::uint64_t NamedRecord(const std::string& t) {
  const std::size_t at = t.rfind("Rekord nr: ");
  return at == std::string::npos ? 0 : std::strtoull(t.c_str() + at + 11, nullptr, 10);
}
std::uint64_t Times(const std::string& t) {
  const std::size_t at = t.find("(do ");
  return at == std::string::npos ? 1 : std::strtoull(t.c_str() + at + 4, nullptr, 10);
}

// Copies of a record (counted per value, a run of equal records as one)
// held beyond what the texts reported: each line held is the next record or
// one more of the last one; on a send that failed, what the collector holds
// of the record it failed on is beyond what was confirmed. A result that
// does not align (a record changed under a holding checksum) counts none.
std::uint64_t HeldBeyondReported(bool send, const std::vector<std::string>& source,
                                 const std::vector<std::string>& got, const std::vector<std::string>& texts) {
  std::map<std::string, std::uint64_t> extra, reported;
  std::uint64_t failedAt = 0;
  for (const std::string& t : texts) {
    const std::uint64_t r = NamedRecord(t);
    if (r == 0) continue;
    if (send && (t.find("powtórzeń"_w1250) != std::string::npos || t.find("Brak pami") != std::string::npos))
      failedAt = r;
    const bool copy = t.find("dwukrotnie") != std::string::npos || t.find("kopia") != std::string::npos ||
                      StartsWith(t, "INFO: Rekord m");
    const std::vector<std::string>& numbered = send ? source : got;
    if (copy && r <= numbered.size()) reported[numbered[r - 1]] += Times(t);
  }
  std::size_t s = 0;
  for (const std::string& h : got) {
    if (s < source.size() && h == source[s]) {
      ++s;
    } else if (s > 0 && h == source[s - 1]) {
      ++extra[h];
    } else {
      return 0;
    }
  }
  if (failedAt > 0 && s >= failedAt) extra[source[failedAt - 1]] += s - (failedAt - 1);
  std::uint64_t beyond = 0;
  for (const auto& [value, n] : extra) beyond += n > reported[value] ? n - reported[value] : 0;
  return beyond;
}

bool Over(const std::vector<std::string>& got, const std::vector<std::string>& want, bool more) {
  std::map<std::string, long> count;
  for (const std::string& r : want) ++count[r];
  for (const std::string& r : got) --count[r];
  for (const auto& [record, n] : count) {
    if (more ? n < 0 : n > 0) return true;
  }
  return false;
}

bool IsPrefix(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  if (got.size() > want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) return false;
  }
  return true;
}

// Returns false when the transfer ended in success with a wrong result.
bool RunOne(const Cell& cell, std::uint64_t seed, std::size_t count, Tally& tally) {
  static const std::vector<std::string> kCopyTexts = {
      "ERR: Możliwa kopia rekordu"_w1250,
      "ERR: Kolektor mógł zapisać rekord dwukrotnie"_w1250,
      "ERR: Kolektor zapisał rekord dwukrotnie"_w1250,
  };
  CollectorConfig config;
  config.pace = true;
  config.leadByte = cell.lead;
  config.faults.seed = seed;
  const std::vector<std::string> source = Records(seed, count, cell.equal);
  if (!cell.send) config.records = source;
  SimFaults& f = config.faults;
  double& p = cell.kind == "damage" ? (cell.toPc ? f.damageOut : f.damageIn)
              : cell.kind == "drop"  ? (cell.toPc ? f.dropOut : f.dropIn)
              : cell.kind == "split" ? (cell.toPc ? f.splitOut : f.splitIn)
                                     : (cell.toPc ? f.mergeOut : f.mergeIn);
  p = cell.rate;
  if (cell.late) {
    // Now and then later than the program waits, by as much as a second
    // and a half.
    static const std::uint32_t kLateMs[] = {200, 400, 800, 1500};
    f.lateMs = kLateMs[Mix(seed ^ 0x5A5A) % 4];
    f.lateProb = 0.25;
  }

  CollectorSimPeer peer(config);
  LinkRig rig(peer);
  RunSettings.MetrologicMode = cell.metrologic;
  peer.HangUpOn(rig.port);
  rig.port.RecordCalls(false);
  if (cell.send) {
    for (const std::string& r : source) rig.list.Add(r);
  }
  const int result = cell.send ? rig.Send(115200) : rig.Receive(115200);
  const std::vector<std::string>& texts = rig.texts;

  const std::vector<std::string>& got = cell.send ? peer.Sim().Stored() : rig.list.Lines();
  bool error = false, copyReported = false;
  for (const std::string& t : texts) {
    error = error || StartsWith(t, "ERR:");
    for (const std::string& c : kCopyTexts) copyReported = copyReported || StartsWith(t, c);
  }
  // A copy shows as a result that is neither the source nor its first part.
  const bool copy = !IsPrefix(got, source) && Over(got, source, true);
  ++tally.runs;
  // A damaged frame whose checksum still holds brings a record the source
  // never held: no program can tell, so such a run is counted apart.
  bool changed = false;
  for (const std::string& r : got) {
    changed = changed || std::find(source.begin(), source.end(), r) == source.end();
  }
  tally.changed += changed && result != 0 && !error;
  const bool wrong = result != 0 && !error && got != source && !changed;
  if (result != 0 && !error) {
    ++tally.success;
    if (wrong) {
      ++tally.wrong;
      tally.wrongLost += Over(got, source, false);
      tally.wrongDoubled += Over(got, source, true);
    }
  }
  const std::uint64_t beyond = changed ? 0 : HeldBeyondReported(cell.send, source, got, texts);
  tally.heldBeyond += beyond;
  if (beyond > 0) {
    std::fprintf(stderr, "copies held beyond those reported (%llu): %s | seed %llu\n",
                 static_cast<unsigned long long>(beyond), cell.Name().c_str(), static_cast<unsigned long long>(seed));
  }
  if (copyReported) {
    ++tally.reported;
    tally.reportedReal += copy;
  } else if (copy) {
    ++tally.silentCopies;
  }
  return !wrong;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    parts.push_back(text.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: noise_table [--seeds N] [--records N] [--kinds damage,drop,split,merge] [--check] "
               "[--expect EXIT0,REPORTED,REAL] [--quiet]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seeds = 1000;
  std::size_t records = 40;
  std::vector<std::string> kinds = {"damage", "drop"};
  bool check = false, quiet = false;
  std::vector<std::string> expect;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = arg == "--seeds" || arg == "--records" || arg == "--kinds" || arg == "--expect";
    if (valued && i + 1 >= argc) return Usage();
    if (arg == "--seeds") {
      seeds = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--records") {
      records = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--kinds") {
      kinds = Split(argv[++i]);
      for (const std::string& k : kinds) {
        if (k != "damage" && k != "drop" && k != "split" && k != "merge") return Usage();
      }
    } else if (arg == "--expect") {
      expect = Split(argv[++i]);
      if (expect.size() != 3) return Usage();
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      return Usage();
    }
  }
  if (seeds == 0 || records == 0) return Usage();

  std::vector<Cell> cells;
  for (const bool send : {false, true})
    for (const std::string& kind : kinds)
      for (const bool toPc : {false, true})
        for (const double rate : {1e-3, 1e-2})
          for (const bool equal : {true, false})
            for (const bool late : {false, true})
              for (const int metrologic : {0, 1})
                for (const std::uint8_t lead : {std::uint8_t{'0'}, std::uint8_t{0}})
                  if (!send || lead != 0) cells.push_back({send, kind, toPc, rate, equal, late, metrologic, lead});

  const auto started = std::chrono::steady_clock::now();
  std::printf("| direction | fault | records | collector | words | runs | exit 0 | exit 0, not exact "
              "(lost / doubled) | copy reported (real) | copy not reported | copies held beyond those "
              "reported | exit 0, a record changed, checksum holding |\n");
  std::printf("|---|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  Tally all;
  for (const Cell& cell : cells) {
    Tally t;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
      if (!RunOne(cell, seed, records, t)) {
        std::fprintf(stderr, "not exact after success: %s | seed %llu\n", cell.Name().c_str(),
                     static_cast<unsigned long long>(seed));
      }
    }
    all.runs += t.runs;
    all.success += t.success;
    all.wrong += t.wrong;
    all.wrongLost += t.wrongLost;
    all.wrongDoubled += t.wrongDoubled;
    all.reported += t.reported;
    all.reportedReal += t.reportedReal;
    all.silentCopies += t.silentCopies;
    all.changed += t.changed;
    all.heldBeyond += t.heldBeyond;
    if (quiet && t.wrong == 0 && t.heldBeyond == 0) continue;
    std::printf("| %s | %llu | %llu | %s%llu (%llu / %llu)%s | %llu (%llu) | %llu | %s%llu%s | %llu |\n",
                cell.Name().c_str(),
                static_cast<unsigned long long>(t.runs), static_cast<unsigned long long>(t.success),
                t.wrong ? "**" : "", static_cast<unsigned long long>(t.wrong),
                static_cast<unsigned long long>(t.wrongLost), static_cast<unsigned long long>(t.wrongDoubled),
                t.wrong ? "**" : "", static_cast<unsigned long long>(t.reported),
                static_cast<unsigned long long>(t.reportedReal), static_cast<unsigned long long>(t.silentCopies),
                t.heldBeyond ? "**" : "", static_cast<unsigned long long>(t.heldBeyond), t.heldBeyond ? "**" : "",
                static_cast<unsigned long long>(t.changed));
    std::fflush(stdout);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("\nall: %llu runs, %llu exit 0, %llu exit 0 not exact (%llu lost, %llu doubled), "
              "%llu reported a copy (%llu real), %llu runs with a copy not reported, %llu copies held beyond "
              "those reported, %llu ended exit 0 with a record changed under a holding checksum; %.0f s\n",
              static_cast<unsigned long long>(all.runs), static_cast<unsigned long long>(all.success),
              static_cast<unsigned long long>(all.wrong), static_cast<unsigned long long>(all.wrongLost),
              static_cast<unsigned long long>(all.wrongDoubled), static_cast<unsigned long long>(all.reported),
              static_cast<unsigned long long>(all.reportedReal), static_cast<unsigned long long>(all.silentCopies),
              static_cast<unsigned long long>(all.heldBeyond), static_cast<unsigned long long>(all.changed), seconds);
  // Figures recorded with the program: a change of the link that moves them
  // is seen, and the figures are recorded again on purpose.
  bool moved = false;
  if (!expect.empty()) {
    const std::uint64_t got[] = {all.success, all.reported, all.reportedReal};
    const char* names[] = {"exit 0", "reported a copy", "real"};
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t want = std::strtoull(expect[static_cast<std::size_t>(i)].c_str(), nullptr, 10);
      if (got[i] != want) {
        moved = true;
        std::fprintf(stderr, "%s: %llu, recorded %llu\n", names[i], static_cast<unsigned long long>(got[i]),
                     static_cast<unsigned long long>(want));
      }
    }
  }
  return check && (all.wrong != 0 || all.heldBeyond != 0 || moved) ? 1 : 0;
}
