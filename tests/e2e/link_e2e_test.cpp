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

#include "link/posix/posix_platform.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "posix/collector_sim_process.h"
#include "runcontrol/settings.h"
#include "support/temp_dir.h"
#include "tools/collector-sim/sim_records.h"

namespace {

// A port of the real backend that keeps every byte the PC wrote.
class TapPort : public CommPort {
 public:
  TapPort(std::unique_ptr<CommPort> port, std::string& written)
      : port_(std::move(port)), written_(written) {}
  bool SetupComm(std::uint32_t in, std::uint32_t out) override { return port_->SetupComm(in, out); }
  bool SetCommMask(std::uint32_t mask) override { return port_->SetCommMask(mask); }
  bool EscapeCommFunction(CommEscape f) override { return port_->EscapeCommFunction(f); }
  bool GetCommState(Dcb& dcb) override { return port_->GetCommState(dcb); }
  bool SetCommState(const Dcb& dcb) override { return port_->SetCommState(dcb); }
  bool SetCommTimeouts(const CommTimeouts& t) override { return port_->SetCommTimeouts(t); }
  bool ReadFile(std::uint8_t* b, std::uint32_t n, std::uint32_t& r) override {
    return port_->ReadFile(b, n, r);
  }
  bool WriteFile(const std::uint8_t* b, std::uint32_t n, std::uint32_t& w) override {
    const bool ok = port_->WriteFile(b, n, w);
    written_.append(reinterpret_cast<const char*>(b), w);
    return ok;
  }
  bool WaitCommEvent(std::uint32_t& e) override { return port_->WaitCommEvent(e); }

 private:
  std::unique_ptr<CommPort> port_;
  std::string& written_;
};

// The PC: the POSIX platform with COM1 on the simulator's terminal, the
// settings and the stop flag cleared around it.
class Pc : public Platform {
 public:
  explicit Pc(const std::string& com1) {
    ResetRunSettings();
    StopRequested = false;
    devices_[1] = com1;
    SetPlatform(this);
  }
  ~Pc() override {
    SetPlatform(nullptr);
    ResetRunSettings();
  }

  int Receive(int baud) {
    texts.clear();
    return ReceiveRecords(1, baud, list, Sink());
  }
  int Send(int baud) {
    texts.clear();
    return SendRecords(1, baud, list, Sink());
  }
  std::size_t Reported(std::string_view text) const {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }
  std::size_t ReportedProgress() const {
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind('%', 0) == 0; }));
  }

  std::uint32_t TickCount() override { return real_.TickCount(); }
  void PumpMessages(std::uint32_t maxBlockMs) override { real_.PumpMessages(maxBlockMs); }
  void Sleep(std::uint32_t ms) override { real_.Sleep(ms); }
  std::unique_ptr<CommPort> OpenComm(int portNumber) override {
    std::unique_ptr<CommPort> port = real_.OpenComm(portNumber);
    if (!port) return nullptr;
    return std::make_unique<TapPort>(std::move(port), written);
  }
  OpenFailure LastOpenFailure() const override { return real_.LastOpenFailure(); }

  TRecordList list;
  std::vector<std::string> texts;
  std::string written;  // every byte the PC wrote, over all its transfers

 private:
  StatusSink Sink() {
    return [this](const std::string& text) { texts.push_back(text); };
  }
  std::map<int, std::string> devices_;
  PosixPlatform real_{devices_};
};

// Records with every byte value but CR and LF (which end a line), Polish
// letters among them: record i is its number, a comma and filling, some
// empty and some of 251 bytes, the longest a receive frame carries.
std::vector<std::string> TestRecords(std::size_t count) {
  std::vector<std::string> records;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i % 100 == 50) {
      records.emplace_back();
      continue;
    }
    std::string r = std::to_string(i) + ",";
    const std::size_t length = i % 100 == 99 ? 251 : r.size() + (i * 37) % 200;
    for (std::size_t k = 0; r.size() < length; ++k) {
      const auto b = static_cast<char>((i * 7 + k * 13) % 256);
      if (b != '\r' && b != '\n') r.push_back(b);
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<std::string> FirstOf(const std::vector<std::string>& records, std::size_t n) {
  return {records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The simulator with the test's options, ending by itself when idle.
std::vector<std::string> SimArgs(std::vector<std::string> args) {
  args.insert(args.end(), {"--idle-timeout", "30"});
  return args;
}

// Waits for the simulator to end (after its sessions, or told to) and
// returns its summary line.
std::string Finish(CollectorSimProcess& sim, bool stop = false) {
  if (stop) sim.Signal(SIGTERM);
  const std::optional<int> status = sim.WaitExit(std::chrono::seconds(10));
  EXPECT_EQ(status, std::optional<int>(0)) << sim.Output();
  return sim.SummaryLine();
}

std::uint64_t Count(const std::string& summary, const std::string& key) {
  const std::optional<std::string> value = SummaryValue(summary, key);
  if (!value) {
    ADD_FAILURE() << "no " << key << " in: " << summary;
    return UINT64_MAX;
  }
  return std::stoull(*value);
}

std::vector<std::string> ReadRecords(const std::string& path) {
  return SplitRecordLines(TempDir::Read(path));
}

std::string Received(std::size_t n) {
  return "Transmisja OK. Odczytano "_w1250 + std::to_string(n) + " rekordów"_w1250;
}
std::string Sent(std::size_t n) {
  return "Transmisja OK. Wysłano "_w1250 + std::to_string(n) + " rekordów"_w1250;
}

// Frames the PC wrote in a send through a dock: every line after the
// request word, OVER left out.
std::size_t FramesWritten(const std::string& written) {
  const std::size_t start = written.find("METROL\r");
  if (start == std::string::npos) return 0;
  return Occurrences(std::string_view(written).substr(start + 7), "\r") - Occurrences(written, "OVER\r");
}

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

// --- The collector's own ends ----------------------------------------------

TEST(CollectorEnds, FullAfterNEndsTheSendWithoutOver) {
  TempDir dir;
  const std::vector<std::string> records = TestRecords(300);
  const std::string store = dir.File("store.txt");
  CollectorSimProcess sim(
      SimArgs({"--store", store, "--dock", "9600", "--capacity", "250", "--sessions", "1"}));
  ASSERT_TRUE(sim.Started());
  Pc pc(sim.SlavePath());
  for (const std::string& r : records) pc.list.Add(r);

  EXPECT_EQ(pc.Send(115200), 0);
  EXPECT_EQ(pc.texts.back(), "ERR: Brak pamięci w kolektorze. Rekord nr: 251"_w1250);
  EXPECT_EQ(pc.Reported(Sent(300)), 0u);
  EXPECT_EQ(Occurrences(pc.written, "OVER\r"), 0u);
  EXPECT_EQ(FramesWritten(pc.written), 251u);
  const std::string summary = Finish(sim);
  EXPECT_EQ(Count(summary, "full_sent"), 1u);
  EXPECT_EQ(Count(summary, "overs_in"), 0u);
  EXPECT_EQ(ReadRecords(store), FirstOf(records, 250));
}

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
  const std::string link = dir.File("ttyCOLLECTOR");
  CollectorSimProcess sim(SimArgs({"--records", file, "--link", link, "--dock", "9600",
                                   "--hangup-after", "400"}));
  ASSERT_TRUE(sim.Started());
  Pc pc(link);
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
  const std::string summary = Finish(sim);
  EXPECT_EQ(SummaryValue(summary, "end"), "hangup");
  EXPECT_EQ(Count(summary, "records_delivered"), 400u);

  // The same device, with a collector on it again, opens and works.
  CollectorSimProcess again(SimArgs({"--generate", "5", "--link", link, "--dock", "9600", "--sessions", "1"}));
  ASSERT_TRUE(again.Started());
  pc.list.Clear();
  EXPECT_EQ(pc.Receive(115200), 115200);
  EXPECT_EQ(pc.list.Lines(), GenerateRecords(5, 20));
  Finish(again);
}

TEST(CollectorEnds, CollectorNeverReadyFailsAfterTwoAttempts) {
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
    pc.list.Add("x");
    EXPECT_EQ(c.send ? pc.Send(115200) : pc.Receive(115200), 0);
    EXPECT_EQ(pc.texts.back(), c.error);
    EXPECT_EQ(Occurrences(pc.written, c.word), 2u);
    const std::string summary = Finish(sim, true);
    EXPECT_EQ(Count(summary, c.count), 2u);
    EXPECT_EQ(Count(summary, "records_sent") + Count(summary, "frames_in"), 0u);
  }
}

}  // namespace
