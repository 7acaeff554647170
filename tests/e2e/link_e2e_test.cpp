// The collector link end to end: the real transactions on the real POSIX
// serial backend, COM1 mapped to the terminal of the real collector-sim
// program. Each test starts its own simulator, which ends by itself after
// its sessions (or on SIGTERM by its pid) and reports its counts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/link_e2e_pc.h"
#include "link/posix/posix_platform.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "posix/collector_sim_process.h"
#include "runcontrol/settings.h"
#include "support/temp_dir.h"
#include "tools/collector-sim/sim_records.h"

namespace {

// --- Receive through the dock at each trial rate, and without one ----------

struct DockCase {
  std::uint32_t dock;  // 0: none
  int target;
  std::uint64_t probes;
};

class ReceiveThroughTheLine : public testing::TestWithParam<DockCase> {};

// Each target rate once; the dock found at each trial rate, after the
// probes before it went unanswered.
INSTANTIATE_TEST_SUITE_P(
    Rates, ReceiveThroughTheLine,
    testing::Values(DockCase{9600, 115200, 1}, DockCase{38400, 9600, 2}, DockCase{57600, 19200, 3},
                    DockCase{115200, 57600, 4}, DockCase{0, 38400, 4}),
    [](const testing::TestParamInfo<DockCase>& info) {
      return (info.param.dock != 0 ? "Dock" + std::to_string(info.param.dock) : std::string("NoDock")) +
             "To" + std::to_string(info.param.target);
    });

TEST_P(ReceiveThroughTheLine, ThousandRecordsArriveIntactInOrderOnce) {
  const DockCase c = GetParam();
  TempDir dir;
  const std::vector<std::string> records = TestRecords(1000);
  const std::string file = dir.Write("records.txt", JoinRecordLines(records));
  std::vector<std::string> args{"--records", file, "--sessions", "1"};
  if (c.dock != 0) args.insert(args.end(), {"--dock", std::to_string(c.dock)});
  CollectorSimProcess sim(SimArgs(args));
  ASSERT_TRUE(sim.Started());
  Pc pc(sim.SlavePath());

  EXPECT_EQ(pc.Receive(c.target), c.target);
  EXPECT_EQ(pc.list.Lines(), records);
  EXPECT_EQ(pc.texts.back(), Received(1000));
  EXPECT_EQ(pc.ReportedProgress(), 1001u);  // a line each, OVER included: no retry
  EXPECT_EQ(pc.Reported("INFO: Nie wykryto doku IR"), c.dock == 0 ? 1u : 0u);
  const std::string summary = Finish(sim);
  EXPECT_EQ(Count(summary, "records_delivered"), 1000u);
  EXPECT_EQ(Count(summary, "frames_resent"), 0u);
  EXPECT_EQ(Count(summary, "sessions_done"), 1u);
  EXPECT_EQ(Count(summary, "line_rate"), static_cast<std::uint64_t>(c.target));
  EXPECT_EQ(Count(summary, "dock_probes"), c.dock != 0 ? 1u : 0u);
  EXPECT_EQ(Count(summary, "dock_programs"), c.dock != 0 ? 1u : 0u);
  // The probe bytes that no dock heard at their rate.
  EXPECT_EQ(Count(summary, "lost_rate_in"), c.dock != 0 ? c.probes - 1 : 0u);
  EXPECT_EQ(Count(summary, "lost_rate_out"), 0u);
}

// --- Faults on the line ----------------------------------------------------

TEST(LineFaults, CorruptedFramesBothWaysAreRetriedOnceEach) {
  TempDir dir;
  const std::vector<std::string> records = TestRecords(1000);
  const std::string store = dir.File("store.txt");
  CollectorSimProcess sim(SimArgs({"--records", dir.Write("records.txt", JoinRecordLines(records)),
                                   "--store", store, "--dock", "9600", "--seed", "5",
                                   "--corrupt-frames", "0.02", "--corrupt-frames-in", "0.02",
                                   "--sessions", "2"}));
  ASSERT_TRUE(sim.Started());
  Pc pc(sim.SlavePath());

  EXPECT_EQ(pc.Receive(115200), 115200);
  EXPECT_EQ(pc.list.Lines(), records);
  EXPECT_EQ(pc.texts.back(), Received(1000));
  const std::size_t receiveRetries = pc.ReportedProgress() - 1001;  // lines read again
  const std::size_t naks = Occurrences(pc.written, "NAK\r") - 1;    // the last one answers OVER

  // The records received go back as they came.
  const std::size_t before = pc.written.size();
  EXPECT_EQ(pc.Send(115200), 115200);
  EXPECT_EQ(pc.texts.back(), Sent(1000));
  const std::size_t sendRetries = FramesWritten(pc.written.substr(before)) - 1000;

  const std::string summary = Finish(sim);
  EXPECT_EQ(ReadRecords(store), records);
  const std::uint64_t corruptOut = Count(summary, "f_corrupt_frame");
  const std::uint64_t corruptIn = Count(summary, "f_corrupt_frame_in");
  EXPECT_GT(corruptOut, 0u);
  EXPECT_GT(corruptIn, 0u);
  EXPECT_EQ(receiveRetries, corruptOut);
  EXPECT_EQ(naks, corruptOut);
  EXPECT_EQ(Count(summary, "frames_resent"), corruptOut);
  EXPECT_EQ(sendRetries, corruptIn);
  EXPECT_EQ(Count(summary, "resends_in"), corruptIn);
  EXPECT_EQ(Count(summary, "bad_frames"), corruptIn);
  EXPECT_EQ(Count(summary, "duplicates"), 0u);
  RecordProperty("corrupted_toward_pc", std::to_string(corruptOut));
  RecordProperty("corrupted_toward_collector", std::to_string(corruptIn));
}

// The protocol's known limit: a send frame whose ACK is lost is sent again,
// and the collector, which cannot tell it from a new record, stores it twice.
TEST(LineFaults, CorruptedAcksInASendLeaveOneDuplicateEachWhereTheCollectorSays) {
  TempDir dir;
  const std::vector<std::string> records = TestRecords(1000);
  const std::string store = dir.File("store.txt");
  const std::string trace = dir.File("trace.txt");
  CollectorSimProcess sim(SimArgs({"--store", store, "--trace", trace, "--dock", "9600", "--seed", "6",
                                   "--corrupt-acks", "0.02", "--sessions", "1"}));
  ASSERT_TRUE(sim.Started());
  Pc pc(sim.SlavePath());
  for (const std::string& r : records) pc.list.Add(r);

  EXPECT_EQ(pc.Send(115200), 115200);
  EXPECT_EQ(pc.texts.back(), Sent(1000));
  const std::size_t retries = FramesWritten(pc.written) - 1000;
  const std::string summary = Finish(sim);
  const std::uint64_t corrupted = Count(summary, "f_corrupt_ack");
  EXPECT_GT(corrupted, 0u);
  EXPECT_EQ(retries, corrupted);
  EXPECT_EQ(Count(summary, "duplicates"), corrupted);

  std::vector<std::string> stored = ReadRecords(store);
  ASSERT_EQ(stored.size(), 1000 + corrupted);
  std::vector<std::size_t> places;
  std::istringstream lines(TempDir::Read(trace));
  const std::string mark = "duplicate stored as record ";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(mark);
    if (at != std::string::npos) places.push_back(std::stoul(line.substr(at + mark.size())));
  }
  ASSERT_EQ(places.size(), corrupted);
  for (auto it = places.rbegin(); it != places.rend(); ++it) {
    ASSERT_TRUE(*it >= 2 && *it <= stored.size()) << *it;
    EXPECT_EQ(stored[*it - 1], stored[*it - 2]) << "record " << *it << " is no duplicate";
    stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(*it - 1));
  }
  EXPECT_EQ(stored, records);
  RecordProperty("corrupted_acks", std::to_string(corrupted));
}

}  // namespace
