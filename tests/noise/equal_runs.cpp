// equal_runs: how runs of equal barcodes fare on a noisy line against the
// same number of distinct ones, on simulated time: a receive of N records of
// 30 bytes at 115200 from the simulated collector (paced), every byte
// altered both ways with probability P, seeds 1..S, the barcodes all
// distinct and each K times in a row (the same faults strike the same
// bytes). Per cell: records per second of simulated time, the "Możliwa
// kopia" reports and how many of them were real (counted per barcode, as
// bench/noisy.py does on the real program), and copies held that no report
// named. The figures are the program's own, free of a machine's load.
//
//   equal_runs [--seeds S] [--records N] [--equal K] [--damage P,...] [--check]
//
// --check: exit status 1 when any list holds more copies of a barcode than
// reports named it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"
#include "support/collector_peer.h"
#include "support/link_rig.h"
#include "support/sim_platform.h"
#include "tools/collector-sim/sim_records.h"

namespace {

struct Tally {
  std::uint64_t ms = 0, records = 0, reports = 0, real = 0, unreported = 0, exact = 0;
};

void ReceiveOnce(const std::vector<std::string>& source, double p, std::uint64_t seed, Tally& tally) {
  CollectorConfig config;
  config.pace = true;
  config.records = source;
  config.faults.seed = seed;
  config.faults.damageIn = p;
  config.faults.damageOut = p;
  CollectorSimPeer peer(config);
  LinkRig rig(peer);
  rig.port.RecordCalls(false);
  const std::uint64_t start = rig.sim.NowMs();
  rig.Receive(115200);
  tally.ms += rig.sim.NowMs() - start;

  const std::vector<std::string>& got = rig.list.Lines();
  const std::vector<std::string>& texts = rig.texts;
  tally.records += got.size();
  tally.exact += got == source ? 1 : 0;
  const std::string report = "ERR: Możliwa kopia rekordu. Rekord nr: "_w1250;
  std::map<std::string, std::uint64_t> want, held, named;
  for (const std::string& t : texts) {
    if (t.compare(0, report.size(), report) != 0) continue;
    ++tally.reports;
    const std::uint64_t n = std::strtoull(t.c_str() + report.size(), nullptr, 10);
    if (n >= 1 && n <= got.size()) ++named[got[n - 1]];
  }
  for (const std::string& r : source) ++want[r];
  for (const std::string& r : got) ++held[r];
  for (const auto& [barcode, n] : held) {
    // A record changed under a holding checksum is no copy of anything.
    if (want.count(barcode) == 0 || n <= want[barcode]) continue;
    const std::uint64_t extra = n - want[barcode];
    tally.real += std::min(extra, named[barcode]);
    tally.unreported += extra > named[barcode] ? extra - named[barcode] : 0;
  }
}

std::vector<double> Rates(const std::string& text) {
  std::vector<double> out;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t comma = text.find(',', from);
    out.push_back(std::strtod(text.substr(from, comma - from).c_str(), nullptr));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seeds = 20;
  std::size_t count = 200;
  std::size_t equal = 5;
  std::vector<double> damage = {1e-3, 1e-2};
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const bool valued = arg == "--seeds" || arg == "--records" || arg == "--equal" || arg == "--damage";
    if (valued && i + 1 >= argc) arg.clear();  // a value missing: usage
    if (arg == "--seeds") {
      seeds = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--records") {
      count = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--equal") {
      equal = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--damage") {
      damage = Rates(argv[++i]);
    } else if (arg == "--check") {
      check = true;
    } else {
      std::fprintf(stderr, "usage: equal_runs [--seeds S] [--records N] [--equal K] [--damage P,...] [--check]\n");
      return 2;
    }
  }
  if (seeds == 0 || count == 0 || equal == 0 || count % equal != 0) {
    std::fprintf(stderr, "equal_runs: --seeds, --records and --equal must be positive, the records a multiple of K\n");
    return 2;
  }
  std::printf("| damage both ways | records | runs | exact | rec/s (simulated) | of distinct | reports | real | false | copies not reported |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::uint64_t unreported = 0;
  for (const double p : damage) {
    double distinctRate = 0;
    for (const std::size_t k : {std::size_t{1}, equal}) {
      std::vector<std::string> source;
      for (const std::string& barcode : GenerateRecords(count / k, 30))
        for (std::size_t i = 0; i < k; ++i) source.push_back(barcode);
      Tally t;
      for (std::uint64_t seed = 1; seed <= seeds; ++seed) ReceiveOnce(source, p, seed, t);
      const double rate = t.ms > 0 ? 1000.0 * static_cast<double>(t.records) / static_cast<double>(t.ms) : 0;
      if (k == 1) distinctRate = rate;
      std::printf("| %g | %s | %llu | %llu | %.1f | %.0f %% | %llu | %llu | %llu | %llu |\n", p,
                  k == 1 ? "distinct" : ("each " + std::to_string(k) + " times").c_str(),
                  static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(t.exact), rate,
                  distinctRate > 0 ? 100.0 * rate / distinctRate : 0.0, static_cast<unsigned long long>(t.reports),
                  static_cast<unsigned long long>(t.real), static_cast<unsigned long long>(t.reports - t.real),
                  static_cast<unsigned long long>(t.unreported));
      unreported += t.unreported;
    }
  }
  return check && unreported > 0 ? 1 : 0;
}
