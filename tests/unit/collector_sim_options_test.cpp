// The simulated collector's counts, records and command-line options.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/collector-sim/collector_sim.h"
#include "tools/collector-sim/sim_options.h"
#include "tools/collector-sim/sim_records.h"

namespace {

using namespace std::string_literals;

// The pairs are parted by single spaces with none at the end, so a reader can split the text on a
// space and meet no empty pair. Counts under injected take an f_ prefix: corruptAck set to 2 reads
// f_corrupt_ack=2.
TEST(CollectorStatsTest, SummaryIsKeyValuePairs) {
  CollectorStats stats;
  stats.recordsStored = 4;
  stats.injected.corruptAck = 2;
  const std::string s = stats.Summary();
  EXPECT_NE(s.find("records_stored=4"), std::string::npos);
  EXPECT_NE(s.find("f_corrupt_ack=2"), std::string::npos);
  EXPECT_EQ(s.find("  "), std::string::npos);
  EXPECT_NE(s.back(), ' ');
}

// CR LF ends one line, while LF CR ends two: "b\n\r" gives "b" and then an empty record. Text
// after the last line end is a record too, but a text that stops at a line end adds none, so ""
// gives no record and "\n" gives one empty one.
TEST(SimRecordsTest, SplitsAtEveryLineEnd) {
  const struct {
    std::string text;
    std::vector<std::string> records;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"\n", {""}},
      {"a\r\n\r\nb\n\r", {"a", "", "b", ""}},
      {"x\0y\r\n"s, {"x\0y"s}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitRecordLines(c.text), c.records) << c.text;
  // The last record gets its CR LF too, and the empty one keeps its own, so SplitRecordLines would
  // give back the same three records.
  EXPECT_EQ(JoinRecordLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

// A record is its number, a comma and letters, cut to the length asked for: at 3 characters number
// 123 leaves no room for the comma, and at 0 nothing is left.
TEST(SimRecordsTest, GeneratedRecordsHaveTheirNumberAndLength) {
  EXPECT_EQ(GeneratedRecord(1, 8), "1,DEFGHI");
  EXPECT_EQ(GeneratedRecord(123, 3), "123");
  EXPECT_EQ(GeneratedRecord(5, 0), "");
  const std::vector<std::string> records = GenerateRecords(30, 251);
  ASSERT_EQ(records.size(), 30u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].size(), 251u);
    EXPECT_EQ(records[i].substr(0, records[i].find(',')), std::to_string(i + 1));
  }
}

TEST(SimOptionsTest, ReadsEveryOption) {
  SimOptions o;
  std::string error;
  // Values come both as the next argument and after an equals sign. ASSERT stops the test on a
  // refusal, because the checks below mean nothing unless the whole list was read.
  ASSERT_TRUE(ParseSimOptions(
      {"--generate", "5", "--length=30", "--store", "out.txt", "--capacity", "9", "--dock",
       "9600", "--rate", "19200", "--words", "metrologic", "--lead", "0x41", "--bad-reply", "BAD",
       "--pace", "--seed", "42", "--corrupt-frames", "0.25", "--corrupt-frames-in", "0.3",
       "--drop-in", "0.1", "--drop-out",
       "0.2", "--damage-in", "0.001", "--damage-out", "0.01",
       "--late", "300", "--late-prob", "0.5", "--no-handshake", "--handshake-text", "NO",
       "--silent-after", "3", "--full-after", "0", "--corrupt-acks", "1", "--hangup-after", "7",
       "--sessions", "2", "--idle-timeout", "1.5", "--link", "/tmp/x", "--trace", "t.log",
       "--summary", "s.txt", "--fifo", "8", "--split-in", "0.01", "--split-out", "0.02",
       "--merge-in", "0.03", "--merge-out", "0.04", "--split-in-at", "5,9", "--split-out-at=3",
       "--merge-in-at", "2", "--merge-out-at", "1,4", "--device", "/dev/ttyGS0"},
      o, error))
      << error;
  const CollectorConfig& c = o.config;
  EXPECT_TRUE(o.generate);
  EXPECT_EQ(o.generateCount, 5u);
  EXPECT_EQ(o.generateLength, 30u);
  EXPECT_EQ(o.storeFile, "out.txt");
  EXPECT_EQ(c.capacity, 9u);
  EXPECT_EQ(c.dockRate, 9600u);
  EXPECT_EQ(c.collectorRate, 19200u);
  EXPECT_EQ(c.words, SimRequestWords::Metrologic);
  EXPECT_EQ(c.leadByte, 0x41);
  EXPECT_EQ(c.badFrameReply, "BAD");
  EXPECT_TRUE(c.pace);
  EXPECT_EQ(c.faults.seed, 42u);
  EXPECT_EQ(c.faults.corruptFrame, 0.25);
  EXPECT_EQ(c.faults.corruptFrameIn, 0.3);
  EXPECT_EQ(c.faults.dropIn, 0.1);
  EXPECT_EQ(c.faults.dropOut, 0.2);
  EXPECT_EQ(c.faults.damageIn, 0.001);
  EXPECT_EQ(c.faults.damageOut, 0.01);
  EXPECT_EQ(c.faults.lateMs, 300u);
  EXPECT_EQ(c.faults.lateProb, 0.5);
  EXPECT_TRUE(c.faults.noHandshake);
  EXPECT_EQ(c.faults.handshakeText, "NO");
  EXPECT_EQ(c.faults.silentAfter, 3u);
  // Zero is a setting of its own, full from the first record on, and must not be taken for an
  // option left out; that is why the field is optional.
  EXPECT_EQ(c.faults.fullAfter, 0u);
  EXPECT_EQ(c.faults.corruptAck, 1.0);
  EXPECT_EQ(c.faults.hangupAfter, 7u);
  EXPECT_EQ(o.sessions, 2u);
  // Given in seconds, kept in milliseconds: 1.5 becomes 1500.
  EXPECT_EQ(o.idleTimeoutMs, 1500u);
  EXPECT_EQ(o.linkPath, "/tmp/x");
  EXPECT_EQ(o.devicePath, "/dev/ttyGS0");
  EXPECT_EQ(o.traceFile, "t.log");
  EXPECT_EQ(o.summaryFile, "s.txt");
  EXPECT_EQ(o.fifoTrigger, 8u);
  EXPECT_EQ(c.faults.splitIn, 0.01);
  EXPECT_EQ(c.faults.splitOut, 0.02);
  EXPECT_EQ(c.faults.mergeIn, 0.03);
  EXPECT_EQ(c.faults.mergeOut, 0.04);
  EXPECT_EQ(c.faults.splitInAt, (std::vector<std::uint64_t>{5, 9}));
  EXPECT_EQ(c.faults.splitOutAt, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(c.faults.mergeInAt, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(c.faults.mergeOutAt, (std::vector<std::uint64_t>{1, 4}));
  EXPECT_FALSE(o.help);
}

// A lead byte of 13 is CR, which ends a line and would cut each frame after its first byte. The
// places for splits and merges count from 1, so 0 is refused, and a trailing comma leaves a number
// missing. --pace is a switch and takes no value.
TEST(SimOptionsTest, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--dock"},
      {"--dock", "0"},
      {"--rate", "fast"},
      {"--corrupt-frames", "1.5"},
      {"--drop-in", "-0.1"},
      {"--damage-out", "2"},
      {"--lead", "13"},
      {"--lead", "256"},
      {"--words", "all"},
      {"--sessions", "-1"},
      {"--idle-timeout", "x"},
      {"--records", "a.txt", "--generate", "3"},
      {"--pace=1"},
      {"--fifo", "0"},
      {"--split-in", "1.1"},
      {"--split-out-at", "0"},
      {"--merge-in-at", "3,"},
      {"--merge-out-at", "x"},
      {"--device", ""},
  };
  for (const auto& args : cases) {
    SimOptions o;
    std::string error;
    EXPECT_FALSE(ParseSimOptions(args, o, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
  SimOptions o;
  std::string error;
  EXPECT_TRUE(ParseSimOptions({"--help"}, o, error));
  EXPECT_TRUE(o.help);
  // A sample, not the whole list: an option that is not named here, such as --pace, could lack its
  // usage text without failing this test.
  for (const char* option : {"--records", "--dock", "--corrupt-acks", "--hangup-after",
                             "--idle-timeout", "--sessions", "--link", "--summary", "--fifo",
                             "--damage-in", "--damage-out", "--device"}) {
    EXPECT_NE(SimUsage().find(option), std::string::npos) << option;
  }
}

}  // namespace
