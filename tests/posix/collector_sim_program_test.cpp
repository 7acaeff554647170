// The collector-sim program on a real pseudo-terminal: the slave side opened
// with termios as the PC opens its port, the protocol spoken in raw bytes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "posix/collector_sim_process.h"
#include "support/temp_dir.h"
#include "tools/collector-sim/collector_sim.h"
#include "tools/collector-sim/sim_records.h"

namespace {

namespace fs = std::filesystem;

std::string ReceiveFrame(const std::string& record) {
  const std::string summed = "0" + record;
  const SimChecksum sum = SimRecordChecksum(summed);
  return summed + char(sum.low) + char(sum.high) + "\r";
}

std::string SendFrame(const std::string& record) {
  const SimChecksum sum = SimRecordChecksum(record);
  return record + char(sum.high) + char(sum.low) + "\r";
}

TEST(CollectorSimProgramTest, ReceivesAndSendsRecordsThenEndsAfterItsSessions) {
  TempDir dir;
  const std::string store = dir.File("stored.txt");
  CollectorSimProcess sim({"--generate", "2", "--length", "12", "--store", store, "--sessions",
                           "2", "--idle-timeout", "10", "--trace", dir.File("trace.txt")});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.SlavePath(), B115200);
  ASSERT_TRUE(port.IsOpen());

  // Receive: records delivered, a NAK answered with the same frame, OVER.
  port.Write("GETD\r");
  EXPECT_EQ(port.ReadLine(), "ACK\r");
  port.Write("ACK\r");
  EXPECT_EQ(port.ReadLine(), ReceiveFrame(GeneratedRecord(1, 12)));
  port.Write("NAK\r");
  EXPECT_EQ(port.ReadLine(), ReceiveFrame(GeneratedRecord(1, 12)));
  port.Write("ACK\r");
  EXPECT_EQ(port.ReadLine(), ReceiveFrame(GeneratedRecord(2, 12)));
  port.Write("ACK\r");
  EXPECT_EQ(port.ReadLine(), "OVER\r");
  port.Write("NAK\r");

  // Send: a good frame stored, a bad one refused, OVER.
  port.Write("METROL\r");
  EXPECT_EQ(port.ReadLine(), "ACK\r");
  port.Write(SendFrame("12,34"));
  EXPECT_EQ(port.ReadLine(), "ACK\r");
  port.Write("ab\x01\x01\r");
  EXPECT_EQ(port.ReadLine(), "NAK\r");
  port.Write(SendFrame("ab"));
  EXPECT_EQ(port.ReadLine(), "ACK\r");
  port.Write("OVER\r");

  ASSERT_EQ(sim.WaitExit(5s), 0);
  const std::string summary = sim.SummaryLine();
  EXPECT_EQ(SummaryValue(summary, "end"), "sessions") << summary;
  EXPECT_EQ(SummaryValue(summary, "sessions_done"), "2");
  EXPECT_EQ(SummaryValue(summary, "records_delivered"), "2");
  EXPECT_EQ(SummaryValue(summary, "naks_in"), "1");
  EXPECT_EQ(SummaryValue(summary, "records_stored"), "2");
  EXPECT_EQ(SummaryValue(summary, "bad_frames"), "1");
  EXPECT_EQ(SummaryValue(summary, "resends_in"), "1");
  EXPECT_EQ(TempDir::Read(store), "12,34\r\nab\r\n");
  EXPECT_NE(TempDir::Read(dir.File("trace.txt")).find("pc> \"METROL\\r\""), std::string::npos);
}

TEST(CollectorSimProgramTest, DockAnswersAtItsRateAndRelaysAtTheProgrammedOne) {
  TempDir dir;
  const std::string link = dir.File("ttyCOLLECTOR");
  CollectorSimProcess sim({"--dock", "9600", "--link", link, "--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  EXPECT_EQ(fs::read_symlink(link).string(), sim.SlavePath());
  RawPort port(link, B38400);
  ASSERT_TRUE(port.IsOpen());

  port.Write("\x0F");
  // No answer at a rate the dock does not listen at; the wait is also the
  // pause the dock needs before a probe.
  EXPECT_EQ(port.ReadFor(300ms), "");
  port.SetSpeed(B9600);
  port.Write("\x0F");
  EXPECT_EQ(port.Read(1), "\x0F");
  port.Write("\x07" "6Q");
  // The rate of a pseudo-terminal is read when the bytes are taken, so the
  // PC pauses before it changes the rate, as its opening does anyway.
  EXPECT_EQ(port.ReadFor(100ms), "") << "the dock answers nothing to its programming";
  port.SetSpeed(B115200);
  port.Write("METROL\r");
  EXPECT_EQ(port.ReadLine(), "ACK\r");

  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.WaitExit(5s), 0);
  const std::string summary = sim.SummaryLine();
  EXPECT_EQ(SummaryValue(summary, "end"), "signal") << summary;
  EXPECT_EQ(SummaryValue(summary, "dock_probes"), "1");
  EXPECT_EQ(SummaryValue(summary, "dock_programs"), "1");
  EXPECT_EQ(SummaryValue(summary, "lost_rate_in"), "1");
  EXPECT_EQ(SummaryValue(summary, "line_rate"), "115200");
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed at the end";
}

// --device: a terminal whose far side the PC holds (here a pseudo-terminal's
// master, in place of a USB host's ttyACM0) and that tells no rate: the dock
// hears its probe and programming whatever the PC's rate, the collector is
// heard at the rate it is relayed at (a probe's value inside a frame too),
// and no reply is lost to a rate.
TEST(CollectorSimProgramTest, OnADeviceEveryByteIsHeardAtTheRateItsReceiverListensAt) {
  TempDir dir;
  const std::string records = dir.File("records.txt");
  std::ofstream(records, std::ios::binary) << "12,34\r\n";
  const int pc = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pc, 0);
  ASSERT_EQ(grantpt(pc), 0);
  ASSERT_EQ(unlockpt(pc), 0);
  const std::string device = ptsname(pc);
  const std::string store = dir.File("stored.txt");
  CollectorSimProcess sim({"--device", device, "--dock", "38400", "--records", records, "--store", store,
                           "--sessions", "2", "--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  EXPECT_EQ(sim.SlavePath(), device);
  const auto exchange = [pc](std::string_view out, std::size_t answer) {
    EXPECT_EQ(write(pc, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (got.size() < answer && std::chrono::steady_clock::now() < deadline) {
      pollfd p{pc, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[256];
        const ssize_t n = read(pc, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return got;
  };
  EXPECT_EQ(exchange("\x0F", 1), "\x0F");
  EXPECT_EQ(exchange("\x07" "6Q", 0), "");
  EXPECT_EQ(exchange("GETD\r", 4), "ACK\r");
  EXPECT_EQ(exchange("ACK\r", ReceiveFrame("12,34").size()), ReceiveFrame("12,34"));
  EXPECT_EQ(exchange("ACK\r", 5), "OVER\r");
  exchange("NAK\r", 0);
  // "9999+" sums to 0x010F: its checksum's low byte is the probe's value.
  EXPECT_EQ(exchange("METROL\r", 4), "ACK\r");
  EXPECT_EQ(exchange(SendFrame("9999+"), 4), "ACK\r");
  exchange("OVER\r", 0);
  ASSERT_EQ(sim.WaitExit(5s), 0);
  close(pc);
  const std::string summary = sim.SummaryLine();
  EXPECT_EQ(SummaryValue(summary, "end"), "sessions") << summary;
  EXPECT_EQ(SummaryValue(summary, "dock_probes"), "1");
  EXPECT_EQ(SummaryValue(summary, "dock_programs"), "1");
  EXPECT_EQ(SummaryValue(summary, "line_rate"), "115200");
  EXPECT_EQ(SummaryValue(summary, "lost_rate_in"), "0");
  EXPECT_EQ(SummaryValue(summary, "lost_rate_out"), "0");
  EXPECT_EQ(SummaryValue(summary, "records_delivered"), "1");
  EXPECT_EQ(TempDir::Read(store), "9999+\r\n");
}

TEST(CollectorSimProgramTest, BytesAtAnotherRateThanTheCollectorsAreLost) {
  CollectorSimProcess sim({"--rate", "19200", "--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.SlavePath(), B57600);
  port.Write("GETD\r");
  EXPECT_EQ(port.ReadFor(300ms), "");
  port.SetSpeed(B19200);
  port.Write("GETD\r");
  EXPECT_EQ(port.ReadLine(), "ACK\r");
}

// How the PC's reads see a paced reply: the size of every group of bytes
// that became readable together. At 1200 Bd a byte takes 8.3 ms, so 3 ms
// after a wake-up the bytes of that hand-over are all there and no more.
std::vector<std::size_t> ArrivalGroups(RawPort& port, std::size_t total) {
  std::vector<std::size_t> groups;
  std::size_t got = 0;
  while (got < total) {
    pollfd p{port.Fd(), POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    usleep(3000);
    char buffer[256];
    const ssize_t n = read(port.Fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    groups.push_back(static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
  }
  return groups;
}

TEST(CollectorSimProgramTest, FifoHandsOverPacedBytesByTriggerLevelOrAfterFourByteTimes) {
  CollectorSimProcess sim({"--generate", "1", "--length", "20", "--pace", "--fifo", "8",
                           "--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.SlavePath(), B1200);
  port.Write("GETD\r");
  EXPECT_EQ(ArrivalGroups(port, 4), (std::vector<std::size_t>{4}));  // "ACK\r", by time-out
  port.Write("ACK\r");
  // Lead byte, 20 record bytes, the sum, CR: 24 bytes, three triggers.
  EXPECT_EQ(ArrivalGroups(port, 24), (std::vector<std::size_t>{8, 8, 8}));
}

// Closing a port restores the terminal's settings; on a pty that may happen
// before the simulator has read the PC's last bytes, which were sent at the
// rate before.
TEST(CollectorSimProgramTest, LastBytesBeforeThePcClosesAreTakenAtTheRateTheyWereSentAt) {
  TempDir dir;
  CollectorSimProcess sim(
      {"--rate", "115200", "--store", dir.File("stored.txt"), "--sessions", "1", "--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  {
    RawPort pc(sim.SlavePath(), B115200);
    pc.Write("METROL\r");
    EXPECT_EQ(pc.ReadLine(), "ACK\r");
    pc.Write(SendFrame("last"));
    EXPECT_EQ(pc.ReadLine(), "ACK\r");
    // The simulator is slow to read: stopped until the PC has closed.
    sim.Signal(SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(sim.Pid(), &status, WUNTRACED), sim.Pid());
    pc.Write("OVER\r");
    pc.SetSpeed(B38400);
  }
  sim.Signal(SIGCONT);
  ASSERT_EQ(sim.WaitExit(5s), 0);
  const std::string summary = sim.SummaryLine();
  EXPECT_EQ(SummaryValue(summary, "end"), "sessions") << summary;
  EXPECT_EQ(SummaryValue(summary, "overs_in"), "1");
  EXPECT_EQ(SummaryValue(summary, "lost_rate_in"), "0");
}

TEST(CollectorSimProgramTest, RepliesReachingAPortAtAnotherRateAreLost) {
  CollectorSimProcess sim({"--rate", "9600", "--late", "400", "--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.SlavePath(), B9600);
  port.Write("GETD\r");
  EXPECT_EQ(port.ReadFor(100ms), "");  // the reply is late ...
  port.SetSpeed(B115200);              // ... and the PC has moved on
  EXPECT_EQ(port.ReadFor(600ms), "");
  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.WaitExit(5s), 0);
  const std::string summary = sim.SummaryLine();
  EXPECT_EQ(SummaryValue(summary, "f_late"), "1") << summary;
  EXPECT_EQ(SummaryValue(summary, "lost_rate_out"), "4");
}

TEST(CollectorSimProgramTest, HangsUpAfterTheRecordsGiven) {
  CollectorSimProcess sim({"--hangup-after", "1", "--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  RawPort port(sim.SlavePath(), B115200);
  port.Write("METROL\r");
  EXPECT_EQ(port.ReadLine(), "ACK\r");
  port.Write(SendFrame("only"));
  ASSERT_EQ(sim.WaitExit(5s), 0);
  EXPECT_EQ(SummaryValue(sim.SummaryLine(), "end"), "hangup");
  EXPECT_EQ(port.ReadFor(100ms), "") << "no ACK for the record before the line went";
}

#ifdef TIOCGEXCL
TEST(CollectorSimProgramTest, ReleasesExclusiveUseWhenThePcClosesThePort) {
  // The PC opens its port for exclusive use. Our own descriptor on the slave
  // would keep that mode after the PC closes, and an unprivileged PC could
  // not open the port for its next transfer.
  CollectorSimProcess sim({"--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  {
    RawPort pc(sim.SlavePath(), B115200);
    ASSERT_EQ(ioctl(pc.Fd(), TIOCEXCL), 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  int exclusive = 1;
  while (exclusive != 0 && std::chrono::steady_clock::now() < deadline) {
    RawPort probe(sim.SlavePath(), B115200);  // root may open it all the same
    ASSERT_TRUE(probe.IsOpen());
    ASSERT_EQ(ioctl(probe.Fd(), TIOCGEXCL, &exclusive), 0);
  }
  EXPECT_EQ(exclusive, 0);
}
#endif

TEST(CollectorSimProgramTest, RepliesThePcDidNotWaitForDoNotGreetTheNextSession) {
  CollectorSimProcess sim({"--late", "300", "--idle-timeout", "10"});
  ASSERT_TRUE(sim.Started());
  {
    RawPort pc(sim.SlavePath(), B115200);
    pc.Write("GETD\r");
    EXPECT_EQ(pc.ReadFor(50ms), "");
  }
  RawPort next(sim.SlavePath(), B115200);
  EXPECT_EQ(next.ReadFor(500ms), "");
}

TEST(CollectorSimProgramTest, EndsByItselfWhenIdle) {
  std::string output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCollectorSim({"--idle-timeout", "0.2"}, output), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_NE(output.find("end=idle "), std::string::npos) << output;
}

TEST(CollectorSimProgramTest, HelpAndBadOptions) {
  std::string output;
  EXPECT_EQ(RunCollectorSim({"--help"}, output), 0);
  EXPECT_NE(output.find("--hangup-after"), std::string::npos);
  EXPECT_EQ(RunCollectorSim({"--dock", "fast"}, output), 2);
  EXPECT_EQ(RunCollectorSim({"--records", "/nonexistent/records.txt"}, output), 1);
}

}  // namespace
