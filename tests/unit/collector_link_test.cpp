// The real transactions against the simulated collector and IR dock, on
// simulated time: the same collector the end-to-end tests meet on a
// pseudo-terminal, with its faults drawn from a seed or set at a chosen byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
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
#include "unit/collector_link_rig.h"

namespace {

std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CollectorLink, ReceiveGetsEveryRecordOnceThroughCorruptedFrames) {
  CollectorConfig config = DockedCollector(11);
  config.records = GenerateRecords(300, 40);
  config.faults.corruptFrame = 0.05;
  CollectorRig rig(config);

  EXPECT_EQ(rig.Receive(115200), 115200);
  EXPECT_EQ(rig.list.Lines(), config.records);
  const CollectorStats& s = rig.Stats();
  EXPECT_GT(s.injected.corruptFrame, 5u);
  // One NAK from the PC per corrupted frame, and the closing one after OVER.
  EXPECT_EQ(Occurrences(rig.port.Written(), "NAK\r"), s.injected.corruptFrame + 1);
  EXPECT_EQ(s.naksIn, s.injected.corruptFrame);
  EXPECT_EQ(s.framesResent, s.injected.corruptFrame);
  EXPECT_EQ(s.recordsDelivered, 300u);
  EXPECT_EQ(s.sessionsDone, 1u);
  // A progress text for every line read: records, retries and OVER.
  EXPECT_EQ(rig.Reported("%"), 300 + s.injected.corruptFrame + 1);
  EXPECT_EQ(rig.texts.back(), "Transmisja OK. Odczytano 300 rekordów"_w1250);
}

// The PC's frames on the wire: every line it wrote after the request word,
// OVER left out.
std::size_t FramesSent(const SimPort& port) {
  const std::string written = port.Written();
  const std::size_t start = written.find("METROL\r");
  if (start == std::string::npos) return 0;
  return Occurrences(std::string_view(written).substr(start + 7), "\r") -
         Occurrences(written, "OVER\r");
}

TEST(CollectorLink, SendStoresEveryRecordOnceThroughCorruptedFrames) {
  CollectorConfig config = DockedCollector(12);
  config.faults.corruptFrameIn = 0.05;
  CollectorRig rig(config);
  const std::vector<std::string> records = GenerateRecords(300, 40);
  for (const std::string& r : records) rig.list.Add(r);

  EXPECT_EQ(rig.Send(115200), 115200);
  const CollectorStats& s = rig.Stats();
  EXPECT_EQ(rig.peer.Sim().Stored(), records);
  EXPECT_GT(s.injected.corruptFrameIn, 5u);
  EXPECT_EQ(FramesSent(rig.port) - records.size(), s.injected.corruptFrameIn);  // the PC's retries
  EXPECT_EQ(s.resendsIn, s.injected.corruptFrameIn);
  EXPECT_EQ(s.badFrames, s.injected.corruptFrameIn);
  EXPECT_EQ(s.oversIn, 1u);
  EXPECT_EQ(rig.texts.back(), "Transmisja OK. Wysłano 300 rekordów"_w1250);
}

// The protocol cannot tell a garbled ACK from a rejected frame: the PC sends
// the record again and the collector stores it twice. Said, not hidden.
TEST(CollectorLink, SendWithCorruptedAcksStoresADuplicateForEach) {
  CollectorConfig config = DockedCollector(13);
  config.faults.corruptAck = 0.05;
  CollectorRig rig(config);
  std::vector<std::string> trace;
  rig.peer.Sim().SetTrace([&trace](const std::string& line) { trace.push_back(line); });
  const std::vector<std::string> records = GenerateRecords(300, 40);
  for (const std::string& r : records) rig.list.Add(r);

  EXPECT_EQ(rig.Send(115200), 115200);
  const CollectorStats& s = rig.Stats();
  EXPECT_GT(s.injected.corruptAck, 5u);
  EXPECT_EQ(s.duplicates, s.injected.corruptAck);
  EXPECT_EQ(FramesSent(rig.port) - records.size(), s.injected.corruptAck);
  // Every record stored more than once is reported.
  std::set<std::size_t> doubled, reported;
  const std::vector<std::string>& all = rig.peer.Sim().Stored();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (std::count(all.begin(), all.end(), records[i]) > 1) doubled.insert(i + 1);
  const std::string mayBeTwice = "ERR: Kolektor mógł zapisać rekord dwukrotnie"_w1250;
  for (const std::string& t : rig.texts)
    if (t.rfind(mayBeTwice, 0) == 0) reported.insert(std::stoul(t.substr(t.rfind(' ') + 1)));
  EXPECT_FALSE(doubled.empty());
  EXPECT_EQ(reported, doubled);
  // Taken out where the collector says it stored them, the rest is the list.
  std::vector<std::string> stored = rig.peer.Sim().Stored();
  ASSERT_EQ(stored.size(), records.size() + s.duplicates);
  std::vector<std::size_t> places;
  for (const std::string& line : trace) {
    const std::size_t at = line.find("duplicate stored as record ");
    if (at != std::string::npos) places.push_back(std::stoul(line.substr(at + 27)));
  }
  ASSERT_EQ(places.size(), s.duplicates);
  for (auto it = places.rbegin(); it != places.rend(); ++it) {
    ASSERT_GE(*it, 2u);
    EXPECT_EQ(stored[*it - 1], stored[*it - 2]);
    stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(*it - 1));
  }
  EXPECT_EQ(stored, records);
}

// The dock answers at one trial rate; the probes before it go unanswered.
// Each target rate is relayed once, the last one without a dock.
TEST(CollectorLink, DockFoundAtEachTrialRateRelaysTheTargetRate) {
  const struct {
    std::uint32_t dock;
    int target;
    std::size_t probes;
  } cases[] = {
      {9600, 115200, 1}, {38400, 9600, 2}, {57600, 19200, 3}, {115200, 57600, 4}, {0, 38400, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dock);
    CollectorConfig config;
    config.records = GenerateRecords(25, 30);
    config.dockRate = c.dock;
    CollectorRig rig(config);
    EXPECT_EQ(rig.Receive(c.target), c.target);
    EXPECT_EQ(rig.list.Lines(), config.records);
    const CollectorStats& s = rig.Stats();
    EXPECT_EQ(s.lineRate, static_cast<std::uint32_t>(c.target));
    ASSERT_GE(rig.texts.size(), c.probes);
    for (std::size_t i = 0; i + 1 < c.probes; ++i) EXPECT_EQ(rig.texts[i].find(" :"), std::string::npos);
    const std::string& last = rig.texts[c.probes - 1];
    if (c.dock != 0) {
      EXPECT_EQ(last, std::to_string(c.dock) + ":  <15 :" + std::to_string(c.target));
      EXPECT_EQ(s.dockProbes, 1u);
      EXPECT_EQ(s.dockPrograms, 1u);
      EXPECT_EQ(s.lostRateIn, c.probes - 1);  // the probe bytes the dock did not hear
      EXPECT_EQ(rig.Reported("INFO: Nie wykryto doku IR"), 0u);
    } else {
      EXPECT_EQ(last.find(" :"), std::string::npos);
      EXPECT_EQ(rig.texts[c.probes], "INFO: Nie wykryto doku IR");
    }
  }
}

TEST(CollectorLink, HangUpInTheMiddleEndsAtTheRetryLimitKeepingTheRecordsReceived) {
  CollectorConfig config = DockedCollector(14);
  config.records = GenerateRecords(300, 40);
  config.faults.hangupAfter = 120;
  CollectorRig rig(config);

  EXPECT_EQ(rig.Receive(115200), 0);
  EXPECT_EQ(std::vector<std::string>(rig.texts.end() - 2, rig.texts.end()),
            (std::vector<std::string>{"ERR: Błąd powtórzeń. Rekord nr: 121"_w1250,
                                      "INFO: Kolektor przestał odpowiadać"_w1250}));
  EXPECT_EQ(rig.list.Lines(), std::vector<std::string>(config.records.begin(), config.records.begin() + 120));
  EXPECT_EQ(rig.Reported("%120"), 99u);  // the hundredth failure ends it before its text
  // From the hang-up on the port fails: none of the NAKs reached the line.
  EXPECT_EQ(Occurrences(rig.port.Written(), "NAK\r"), 0u);
  EXPECT_FALSE(rig.port.IsOpen());
}

}  // namespace
