// The program against collectors that answer late, as real lines do: a
// collector, an IR dock or a USB adapter that takes tens to hundreds of
// milliseconds per reply. Two kinds: every reply late by D (collector-sim
// --late), and a collector that does one thing at a time, taking each line
// up only once its previous reply is out and answering D after that
// (--reply-delay). Within the reply windows (send 797 ms, receive 171 ms)
// nothing may be sent twice; beyond them a run may be slow or fail, but
// never succeed with a copy the program could know of.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "polish/cp1250.h"
#include "posix/collector_sim_process.h"
#include "program/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 115200;
constexpr std::size_t kRecordLength = 32;

struct SlowCase {
  const char* name;
  bool send;
  bool oneAtATime;  // --reply-delay, else --late
  int delayMs;
  int records;
  bool beyondWindow;
};

// The case's name, not its bytes, in test listings.
void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Records as collector-sim generates them: number, comma, letters.
std::vector<std::string> RecordsOf(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    std::string r = std::to_string(i) + ",";
    while (r.size() < kRecordLength) r += static_cast<char>('A' + (i + r.size()) % 26);
    out.push_back(r);
  }
  return out;
}

class SlowCollectorTest : public ::testing::TestWithParam<SlowCase> {
 protected:
  void SetUp() override {
    for (const char* name : {"vendrix", "vendrix-send"})
      fs::create_symlink(VENDRIX_PROGRAM, dir_.path() / name);
  }

  TempDir dir_;
};

TEST_P(SlowCollectorTest, NothingIsSentTwiceWithinTheWindowsAndNoCopyPassesBeyond) {
  const SlowCase& c = GetParam();
  const std::vector<std::string> records = RecordsOf(c.records);
  std::vector<std::string> args = {"--dock",  "9600", "--pace", "--sessions", "1", "--idle-timeout", "30",
                                   c.oneAtATime ? "--reply-delay" : "--late", std::to_string(c.delayMs)};
  if (c.send) {
    dir_.Write("baza.txt", CrLf(records));
    args.insert(args.end(), {"--store", dir_.File("store.txt")});
  } else {
    dir_.Write("collector.txt", CrLf(records));
    args.insert(args.end(), {"--records", dir_.File("collector.txt")});
  }
  CollectorSimProcess collector(args);
  ASSERT_TRUE(collector.Started());
  dir_.Write("maltor.ini", "[Hardware]\r\nCOM2=" + collector.SlavePath() + "\r\nPrędkość=115200\r\n"_w1250);

  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram({dir_.File(c.send ? "vendrix-send" : "vendrix"), c.send ? "baza.txt,2" : "dane.txt,2"},
                                    dir_.path().string(), {"VENDRIX_HEADLESS=1"}, std::chrono::seconds(240));
  const double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!collector.WaitExit(std::chrono::seconds(10))) {
    collector.Signal(SIGTERM);
    collector.WaitExit(std::chrono::seconds(5));
  }
  const std::string summary = collector.SummaryLine();
  const std::string log = TempDir::Read(dir_.File("log.txt"));
  ASSERT_TRUE(run.exitCode.has_value()) << "did not end\n" << log;

  const std::vector<std::string> got = SplitCrLf(TempDir::Read(dir_.File(c.send ? "store.txt" : "dane.txt")));
  const std::string context = std::string(c.name) + "\n" + log + summary;
  if (!c.beyondWindow) {
    EXPECT_EQ(run.exitCode, 0) << context;
    EXPECT_EQ(got, records) << context;
    for (const char* key : {"duplicates", "frames_resent", "resends_in", "bad_frames"})
      EXPECT_EQ(SummaryValue(summary, key), "0") << key << "\n" << context;
    // Each record costs its bytes on the line and the collector's delay:
    // nothing waits out a window. The opening (a dock at 9600) and starting
    // the programs come on top.
    const double lineS = (kRecordLength + 4 + 4 + (c.send ? 0 : 1)) * 10.0 / kRate + 0.001;
    const double limitS = c.records * (lineS + c.delayMs / 1000.0);
    EXPECT_GE(wallS, c.records * c.delayMs / 1000.0) << context;
    EXPECT_LE(wallS, 1.10 * limitS + 2.5) << "limit " << limitS << " s\n" << context;
    return;
  }

  // Beyond the windows: which way did it end?
  std::map<std::string, int> copies;
  for (const std::string& r : got) ++copies[r];
  int twice = 0;
  for (const auto& [record, times] : copies) twice += times - 1;
  std::printf("[ %s ] exit %d, %zu of %d records %s, %d stored again, %.1f s\n", c.name, *run.exitCode,
              copies.size(), c.records, c.send ? "stored" : "received", twice, wallS);
  for (const std::string& r : got) EXPECT_NE(std::find(records.begin(), records.end(), r), records.end()) << r;
  if (run.exitCode == 0) {
    EXPECT_EQ(got, records) << "success with a copy\n" << context;
  } else {
    EXPECT_NE(log.find("ERR:"), std::string::npos) << context;
  }
  if (c.send) {
    // Every record stored again is named, but for the last one, whose
    // copies would be answered after OVER.
    for (const auto& [record, times] : copies) {
      const std::string number = record.substr(0, record.find(','));
      if (times < 2 || number == std::to_string(c.records)) continue;
      EXPECT_NE(log.find("ERR: Kolektor zapisał rekord dwukrotnie. Rekord nr: "_w1250 + number + "\r\n"),
                std::string::npos)
          << number << "\n" << context;
    }
  } else {
    EXPECT_EQ(twice, 0) << context;
  }
}

const SlowCase kCases[] = {
    {"SendPrompt", true, false, 0, 30, false},
    {"SendLate60", true, false, 60, 30, false},
    {"SendLate250", true, false, 250, 10, false},
    {"SendLate700", true, false, 700, 10, false},
    {"SendOneAtATime60", true, true, 60, 30, false},
    {"SendOneAtATime250", true, true, 250, 10, false},
    {"SendOneAtATime700", true, true, 700, 10, false},
    {"ReceivePrompt", false, false, 0, 30, false},
    {"ReceiveLate60", false, false, 60, 30, false},
    {"ReceiveLate150", false, false, 150, 10, false},
    {"ReceiveOneAtATime60", false, true, 60, 30, false},
    {"ReceiveOneAtATime150", false, true, 150, 10, false},
    {"SendLate1200", true, false, 1200, 5, true},
    {"SendOneAtATime1200", true, true, 1200, 5, true},
    {"ReceiveLate300", false, false, 300, 5, true},
    {"ReceiveOneAtATime300", false, true, 300, 5, true},
};

INSTANTIATE_TEST_SUITE_P(Delays, SlowCollectorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SlowCase>& info) { return info.param.name; });

}  // namespace
