// The collector link end to end, where the collector ends a transfer:
// full, hung up mid-transfer, or never ready.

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

// --- The collector's own ends ----------------------------------------------

TEST(CollectorEnds, FullAfterNEndsTheSendWithoutOver) {
  // Declared before the simulator, so it is destroyed after it: the store's directory outlives the
  // process object that uses it.
  TempDir dir;
  const std::vector<std::string> records = TestRecords(300);
  const std::string store = dir.File("store.txt");
  // 300 records against a capacity of 250: record 251 is the first refused. One session lets the
  // simulator end by itself, so Finish needs no signal.
  CollectorSimProcess sim(
      SimArgs({"--store", store, "--dock", "9600", "--capacity", "250", "--sessions", "1"}));
  ASSERT_TRUE(sim.Started());
  Pc pc(sim.SlavePath());
  for (const std::string& r : records) pc.list.Add(r);

  EXPECT_EQ(pc.Send(115200), 0);
  EXPECT_EQ(pc.texts.back(), "ERR: Brak pamięci w kolektorze. Rekord nr: 251"_w1250);
  EXPECT_EQ(pc.Reported(Sent(300)), 0u);
  EXPECT_EQ(Occurrences(pc.written, "OVER\r"), 0u);
  // The 250 stored records and the refused one, each written once.
  EXPECT_EQ(FramesWritten(pc.written), 251u);
  const std::string summary = Finish(sim);
  EXPECT_EQ(Count(summary, "full_sent"), 1u);
  EXPECT_EQ(Count(summary, "overs_in"), 0u);
  EXPECT_EQ(ReadRecords(store), FirstOf(records, 250));
}

// Counts the open descriptors among numbers 0 to 4095: fcntl with F_GETFD gives -1 for a number
// that is not open. Comparing two counts shows a leak without knowing which descriptor it is.
int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

TEST(CollectorEnds, HangUpInTheMiddleEndsAtTheRetryLimitAndClosesThePort) {
  TempDir dir;
  const std::vector<std::string> records = TestRecords(1000);
  const std::string file = dir.Write("records.txt", JoinRecordLines(records));
  // A fixed link name instead of SlavePath, so a second simulator can later stand behind the
  // device path pc already holds.
  const std::string link = dir.File("ttyCOLLECTOR");
  CollectorSimProcess sim(SimArgs({"--records", file, "--link", link, "--dock", "9600",
                                   "--hangup-after", "400"}));
  ASSERT_TRUE(sim.Started());
  Pc pc(link);
  // Taken once the simulator and pc stand, so that a difference later comes from the transfer.
  const int descriptors = OpenDescriptors();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pc.Receive(115200), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(std::vector<std::string>(pc.texts.end() - 2, pc.texts.end()),
            (std::vector<std::string>{"ERR: Błąd powtórzeń. Rekord nr: 401"_w1250,
                                      "INFO: Kolektor przestał odpowiadać"_w1250}));
  EXPECT_EQ(pc.list.Lines(), FirstOf(records, 400));
  // Reads fail at once: a hundred failures, the last before its progress text.
  EXPECT_EQ(pc.Reported("%400"), 99u);
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the port was left open";
  // Waits for the first simulator to exit before another takes over its link path.
  const std::string summary = Finish(sim);
  EXPECT_EQ(SummaryValue(summary, "end"), "hangup");
  EXPECT_EQ(Count(summary, "records_delivered"), 400u);

  // The same device, with a collector on it again, opens and works.
  CollectorSimProcess again(SimArgs({"--generate", "5", "--link", link, "--dock", "9600", "--sessions", "1"}));
  ASSERT_TRUE(again.Started());
  // The 400 records of the first receive are still in the list; the comparison below wants the new
  // five alone.
  pc.list.Clear();
  EXPECT_EQ(pc.Receive(115200), 115200);
  EXPECT_EQ(pc.list.Lines(), GenerateRecords(5, 20));
  Finish(again);
}

TEST(CollectorEnds, CollectorNeverReadyFailsAfterTwoAttempts) {
  // One case for each direction: the receive asks with GETD and gets no handshake, the send asks
  // with METROL and gets NAK.
  const struct {
    const char* name;
    bool send;
    std::vector<std::string> fault;
    std::string word;
    std::string error;
    std::string count;
  } cases[] = {
      {"silent", false, {"--no-handshake"}, "GETD\r", "ERR: Kolektor nie jest gotów: \"\""_w1250,
       "f_no_handshake"},
      {"busy", true, {"--handshake-text", "NAK"}, "METROL\r",
       "ERR: Kolektor nie jest gotów: \"NAK\""_w1250, "f_handshake_text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--generate", "3", "--dock", "9600"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    CollectorSimProcess sim(SimArgs(args));
    ASSERT_TRUE(sim.Started());
    Pc pc(sim.SlavePath());
    // The send case needs a record: an empty list is an end of its own (TransferEnd::EmptyList),
    // not the one tested here.
    pc.list.Add("x");
    EXPECT_EQ(c.send ? pc.Send(115200) : pc.Receive(115200), 0);
    EXPECT_EQ(pc.texts.back(), c.error);
    EXPECT_EQ(Occurrences(pc.written, c.word), 2u);
    // No session limit is set, so the simulator is told to stop: its idle timeout of 30 seconds is
    // longer than the 10 Finish waits.
    const std::string summary = Finish(sim, true);
    EXPECT_EQ(Count(summary, c.count), 2u);
    EXPECT_EQ(Count(summary, "records_sent") + Count(summary, "frames_in"), 0u);
  }
}

}  // namespace
