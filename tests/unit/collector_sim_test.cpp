// The simulated collector's state machine, driven byte by byte on a
// simulated clock, as the simulated serial port and the pty program drive it.

#include <gtest/gtest.h>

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

// The PC's side of the line: writes texts at a rate, hears what comes back.
struct Pc {
  explicit Pc(CollectorSim& s) : sim(s) {}

  // Each byte at the current time; then the clock moves on by gapUs.
  void Say(std::string_view text, std::uint64_t gapUs = 1000) {
    for (const char c : text) sim.FromPc(static_cast<std::uint8_t>(c), now, rate);
    now += gapUs;
    Collect();
  }
  void Collect() {
    std::vector<SimByte> out;
    sim.TakeToPc(out);
    for (const SimByte& b : out) {
      heard.push_back(static_cast<char>(b.value));
      bytes.push_back(b);
    }
  }
  // Everything heard since the last call.
  std::string Heard() { return std::exchange(heard, {}); }
  // The next line heard, without its CR.
  std::optional<std::string> Line() {
    const std::size_t cr = heard.find('\r');
    if (cr == std::string::npos) return std::nullopt;
    std::string line = heard.substr(0, cr);
    heard.erase(0, cr + 1);
    return line;
  }

  CollectorSim& sim;
  std::uint64_t now = 0;
  std::uint32_t rate = 115200;
  std::string heard;
  std::vector<SimByte> bytes;
};

// What the PC checks on a receive frame (its CR dropped): lead byte and
// record summed, low then high.
std::optional<std::string> RecordOf(const std::string& line) {
  if (line.size() < 2) return std::nullopt;
  const SimChecksum sum = SimRecordChecksum(std::string_view(line).substr(0, line.size() - 2));
  if (static_cast<std::uint8_t>(line[line.size() - 2]) != sum.low ||
      static_cast<std::uint8_t>(line[line.size() - 1]) != sum.high) {
    return std::nullopt;
  }
  return line.size() < 3 ? "" : line.substr(1, line.size() - 3);
}

std::string SendFrame(const std::string& record) {
  const SimChecksum sum = SimRecordChecksum(record);
  return record + char(sum.high) + char(sum.low) + "\r";
}

// A receive as the PC runs it: ACK after a good frame, NAK after a bad one
// or after OVER. Returns the records in the order accepted.
std::vector<std::string> PcReceive(Pc& pc, int maxLines = 10000) {
  std::vector<std::string> got;
  pc.Say("GETD\r");
  EXPECT_EQ(pc.Line(), "ACK");
  pc.Say("ACK\r");
  for (int i = 0; i < maxLines; ++i) {
    const std::optional<std::string> line = pc.Line();
    if (!line) {
      ADD_FAILURE() << "the collector did not answer";
      break;
    }
    const std::optional<std::string> record = RecordOf(*line);
    if (*line == "OVER") {
      pc.Say("NAK\r");
      break;
    }
    if (record) {
      got.push_back(*record);
      pc.Say("ACK\r");
    } else {
      pc.Say("NAK\r");
    }
  }
  return got;
}

// A send as the PC runs it: each frame again until "ACK", then OVER.
void PcSend(Pc& pc, const std::vector<std::string>& records) {
  pc.Say("METROL\r");
  ASSERT_EQ(pc.Line(), "ACK");
  for (const std::string& r : records) {
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 100) << "record " << r;
      pc.Say(SendFrame(r));
      if (pc.Line() == "ACK") break;
    }
  }
  pc.Say("OVER\r");
}

TEST(SimChecksumTest, SumsBytesAndNeverGivesCr) {
  const struct {
    std::string bytes;
    std::uint8_t high, low;
  } cases[] = {
      {"abc", 1, 38},
      {"", 0, 0},
      {"\x06\x07", 0, 14},                            // low 13 goes as 14
      {std::string(13, '\xFF') + "\x1A", 14, 14},     // 0x0D0D
      {std::string(257, '\xFF') + "\x01", 0, 0},      // the sum wraps at 65536
  };
  for (const auto& c : cases) {
    const SimChecksum sum = SimRecordChecksum(c.bytes);
    EXPECT_EQ(sum.high, c.high) << c.bytes.size();
    EXPECT_EQ(sum.low, c.low) << c.bytes.size();
  }
}

TEST(CollectorSimTest, ReceiveDeliversFramesResendsOnNakAndEndsWithOver) {
  CollectorConfig config;
  config.records = {"abc", ""};
  CollectorSim sim(config);
  Pc pc(sim);

  pc.Say("GETD\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("ACK\r");
  // Lead "0" (48) + "abc" = 342: low 0x56, high 0x01.
  EXPECT_EQ(pc.Heard(), "0abc\x56\x01\r");
  pc.Say("NAK\r");
  EXPECT_EQ(pc.Heard(), "0abc\x56\x01\r");
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "0\x30\x00\r"s);  // the empty record: sum of the lead alone
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "OVER\r");
  EXPECT_EQ(sim.Stats().sessionsDone, 0u);
  pc.Say("NAK\r");  // the PC's closing NAK: nothing more is sent
  EXPECT_EQ(pc.Heard(), "");

  const CollectorStats& s = sim.Stats();
  EXPECT_EQ(s.sessionsDone, 1u);
  EXPECT_EQ(s.handshakes, 1u);
  EXPECT_EQ(s.recordsSent, 2u);
  EXPECT_EQ(s.framesResent, 1u);
  EXPECT_EQ(s.recordsDelivered, 2u);
  EXPECT_EQ(s.naksIn, 1u);
  EXPECT_EQ(s.oversSent, 1u);
}

TEST(CollectorSimTest, EachReceiveSessionDeliversAllRecordsAgain) {
  CollectorConfig config;
  config.records = GenerateRecords(3, 12);
  CollectorSim sim(config);
  Pc pc(sim);
  EXPECT_EQ(PcReceive(pc), config.records);
  EXPECT_EQ(PcReceive(pc), config.records);
  EXPECT_EQ(sim.Stats().sessionsDone, 2u);
}

TEST(CollectorSimTest, OverWithoutClosingNakEndsTheSessionAfterASecond) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "ACK\rOVER\r");
  sim.Tick(pc.now + kOverSettleUs - 10'000);
  EXPECT_EQ(sim.Stats().sessionsDone, 0u);
  sim.Tick(pc.now + kOverSettleUs);
  EXPECT_EQ(sim.Stats().sessionsDone, 1u);
}

TEST(CollectorSimTest, AcceptsTheRequestWordsItIsSetFor) {
  const struct {
    SimRequestWords words;
    const char* word;
    bool answered;
  } cases[] = {
      {SimRequestWords::Both, "GETD\r", true},         {SimRequestWords::Both, "READ\r", true},
      {SimRequestWords::Both, "METROL\r", true},       {SimRequestWords::Both, "CIPHER\r", true},
      {SimRequestWords::Standard, "GETD\r", true},     {SimRequestWords::Standard, "METROL\r", true},
      {SimRequestWords::Standard, "READ\r", false},    {SimRequestWords::Standard, "CIPHER\r", false},
      {SimRequestWords::Metrologic, "READ\r", true},   {SimRequestWords::Metrologic, "CIPHER\r", true},
      {SimRequestWords::Metrologic, "GETD\r", false},  {SimRequestWords::Metrologic, "METROL\r", false},
      {SimRequestWords::Both, "getd\r", false},        {SimRequestWords::Both, "GETD\n", false},
  };
  for (const auto& c : cases) {
    CollectorConfig config;
    config.words = c.words;
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say(c.word);
    EXPECT_EQ(pc.Heard(), c.answered ? "ACK\r" : "") << c.word << " " << int(c.words);
  }
}

TEST(CollectorSimTest, SendStoresValidFramesAndRejectsBadOnes) {
  CollectorConfig config;
  config.badFrameReply = "ERR";
  CollectorSim sim(config);
  Pc pc(sim);

  pc.Say("CIPHER\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("abc\x01\x26\r");  // "abc": high 1, low 38
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("abc\x26\x01\r");  // halves swapped
  EXPECT_EQ(pc.Heard(), "ERR\r");
  pc.Say("x\r");  // too short for a checksum
  EXPECT_EQ(pc.Heard(), "ERR\r");
  pc.Say("\x06\x07\x00\x0E\r"s);  // sums to 13: low sent as 14
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("\x00\x00\r"s);  // the empty record
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say("OVER\r");
  EXPECT_EQ(pc.Heard(), "");

  EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"abc", "\x06\x07", ""}));
  const CollectorStats& s = sim.Stats();
  EXPECT_EQ(s.framesIn, 5u);
  EXPECT_EQ(s.recordsStored, 3u);
  EXPECT_EQ(s.badFrames, 2u);
  EXPECT_EQ(s.resendsIn, 2u);  // each frame after a bad-frame reply
  EXPECT_EQ(s.duplicates, 0u);
  EXPECT_EQ(s.oversIn, 1u);
  EXPECT_EQ(s.sessionsDone, 1u);
}

TEST(CollectorSimTest, FullAtCapacityOrAfterTheFault) {
  const struct {
    std::uint64_t capacity;
    std::optional<std::uint64_t> fullAfter;
    std::size_t stored;
    std::uint64_t fullFaults;
  } cases[] = {
      {2, std::nullopt, 2, 0},
      {0, 1, 1, 1},
      {0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    CollectorConfig config;
    config.capacity = c.capacity;
    config.faults.fullAfter = c.fullAfter;
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("METROL\r");
    std::string replies;
    for (const char* r : {"r1", "r2", "r3"}) {
      pc.Say(SendFrame(r));
      replies += pc.Heard();
    }
    std::string expected;
    for (std::size_t i = 0; i < c.stored; ++i) expected += "ACK\r";
    expected += "FULL\r";  // and the session is over: the third frame is ignored
    EXPECT_EQ(replies, "ACK\r" + expected) << c.capacity;
    EXPECT_EQ(sim.Stored().size(), c.stored);
    EXPECT_EQ(sim.Stats().fullSent, 1u);
    EXPECT_EQ(sim.Stats().injected.full, c.fullFaults);
    EXPECT_EQ(sim.Stats().sessionsDone, 1u);
  }
}

TEST(CollectorSimTest, CapacityCountsAcrossSessions) {
  CollectorConfig config;
  config.capacity = 3;
  CollectorSim sim(config);
  Pc pc(sim);
  PcSend(pc, {"a", "b"});
  pc.Say("METROL\r");
  pc.Say(SendFrame("c"));
  pc.Say(SendFrame("d"));
  EXPECT_EQ(pc.Heard(), "ACK\rACK\rFULL\r");
  EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CollectorSimTest, DockAnswersTheProbeOnlyAtItsRateAndRelaysAtTheProgrammedRate) {
  CollectorConfig config;
  config.records = {"x"};
  config.dockRate = 57600;
  CollectorSim sim(config);
  Pc pc(sim);

  for (const std::uint32_t trial : {9600u, 38400u}) {
    pc.now += 500'000;
    pc.rate = trial;
    pc.Say("\x0F");
    EXPECT_EQ(pc.Heard(), "") << trial;
  }
  pc.now += 500'000;
  pc.rate = 57600;
  pc.Say("\x0F");
  ASSERT_EQ(pc.Heard(), "\x0F");
  EXPECT_EQ(pc.bytes.back().rate, 57600u);
  pc.Say("\x07");
  pc.Say("4");
  pc.Say("Q");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stats().dockProbes, 1u);
  EXPECT_EQ(sim.Stats().dockPrograms, 1u);

  pc.Say("GETD\r");  // still at 57600: lost
  EXPECT_EQ(pc.Heard(), "");
  pc.rate = 38400;
  pc.Say("GETD\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  EXPECT_EQ(pc.bytes.back().rate, 38400u);
  EXPECT_EQ(sim.Stats().lostRateIn, 2u + 5u);  // two probes, one request word
  EXPECT_EQ(sim.Stats().lineRate, 38400u);
}

TEST(CollectorSimTest, DockSpeedDigits) {
  const struct {
    char digit;
    std::uint32_t relay;
  } cases[] = {{'2', 9600}, {'3', 19200}, {'4', 38400}, {'5', 57600}, {'6', 115200},
               {'\x07', 9600}};  // no digit for the rate: the relay rate stays
  for (const auto& c : cases) {
    CollectorConfig config;
    config.dockRate = 9600;
    CollectorSim sim(config);
    Pc pc(sim);
    pc.rate = 9600;
    pc.Say("\x0F");
    pc.Say(std::string{'\x07', c.digit, 'Q'});
    EXPECT_EQ(pc.Heard(), "\x0F");
    pc.rate = c.relay;
    pc.Say("GETD\r");
    EXPECT_EQ(pc.Heard(), "ACK\r") << int(c.digit);
  }
}

TEST(CollectorSimTest, DockAnswersTheProbeOnlyAfterAPause) {
  CollectorConfig config;
  config.dockRate = 9600;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.rate = 9600;
  pc.Say("\x0F", 1000);  // the first byte of all: after silence
  pc.Say("\x07" "2Q", 1000);
  EXPECT_EQ(pc.Heard(), "\x0F");
  pc.Say("\x0F", kDockQuietUs);  // close behind other bytes: data
  EXPECT_EQ(pc.Heard(), "");
  pc.Say("\x0F");  // after a pause
  EXPECT_EQ(pc.Heard(), "\x0F");
  EXPECT_EQ(sim.Stats().dockProbes, 2u);
}

TEST(CollectorSimTest, WithoutADockProbesAndALoneCrAreIgnored) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  for (const std::uint32_t trial : {9600u, 38400u, 57600u, 115200u}) {
    pc.rate = trial;
    pc.Say("\x0F", 500'000);
  }
  pc.Say("\r");
  pc.Say("METROL\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  EXPECT_EQ(sim.Stats().lineRate, 115200u);
}

TEST(CollectorSimTest, FixedCollectorRateLosesBytesAtAnotherRate) {
  CollectorConfig config;
  config.collectorRate = 9600;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stats().lostRateIn, 5u);
  pc.rate = 9600;
  pc.Say("GETD\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  EXPECT_EQ(pc.bytes.back().rate, 9600u);
}

TEST(CollectorSimTest, PacingTakesTenBitTimesPerByteEachWay) {
  CollectorConfig config;
  config.pace = true;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.rate = 9600;  // 1042 us a byte
  pc.Say("GETD\r", 0);
  ASSERT_EQ(pc.bytes.size(), 4u);
  // The CR is in at 5 x 1042; the reply follows byte by byte.
  const std::uint64_t expected[] = {6252, 7294, 8336, 9378};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pc.bytes[i].timeUs, expected[i]) << i;
}

TEST(CollectorSimTest, WithoutPacingRepliesComeAtOnce) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  pc.now = 7000;
  pc.Say("GETD\r");
  ASSERT_EQ(pc.bytes.size(), 4u);
  for (const SimByte& b : pc.bytes) EXPECT_EQ(b.timeUs, 7000u);
}

TEST(CollectorSimTest, CorruptedFramesFailTheCheckAndTheSameSeedCorruptsTheSameFrames) {
  const auto run = [](std::uint64_t seed, std::vector<std::string>& got) {
    CollectorConfig config;
    config.records = GenerateRecords(200, 30);
    config.faults.seed = seed;
    config.faults.corruptFrame = 0.3;
    CollectorSim sim(config);
    Pc pc(sim);
    got = PcReceive(pc);
    EXPECT_EQ(got, config.records) << "every corruption must be caught";
    EXPECT_EQ(sim.Stats().naksIn, sim.Stats().injected.corruptFrame);
    EXPECT_EQ(sim.Stats().framesResent, sim.Stats().injected.corruptFrame);
    std::string wire;
    for (const SimByte& b : pc.bytes) wire.push_back(static_cast<char>(b.value));
    return std::make_pair(sim.Stats().injected.corruptFrame, wire);
  };
  std::vector<std::string> got;
  const auto first = run(7, got);
  const auto again = run(7, got);
  const auto other = run(8, got);
  EXPECT_GT(first.first, 30u);
  EXPECT_LT(first.first, 150u);
  EXPECT_EQ(first, again);
  EXPECT_NE(first.second, other.second);
}

TEST(CollectorSimTest, CorruptedFramesFromThePcAreRejectedAndStoredOnceResent) {
  const auto run = [](std::uint64_t seed) {
    CollectorConfig config;
    config.faults.seed = seed;
    config.faults.corruptFrameIn = 0.3;
    CollectorSim sim(config);
    Pc pc(sim);
    const std::vector<std::string> records = GenerateRecords(200, 30);
    PcSend(pc, records);
    const CollectorStats& s = sim.Stats();
    EXPECT_EQ(sim.Stored(), records);
    EXPECT_EQ(s.badFrames, s.injected.corruptFrameIn);
    EXPECT_EQ(s.resendsIn, s.injected.corruptFrameIn);
    EXPECT_EQ(s.framesIn, records.size() + s.injected.corruptFrameIn);
    EXPECT_EQ(s.duplicates, 0u);
    return s.injected.corruptFrameIn;
  };
  const std::uint64_t first = run(7);
  EXPECT_GT(first, 30u);
  EXPECT_LT(first, 150u);
  EXPECT_EQ(run(7), first);
}

TEST(CollectorSimTest, CorruptionFromThePcIsCaughtEvenWhereTheSumHasA13) {
  // "\x0D" and "\x0E" both carry a low byte of 14 (13 goes as 14): a record
  // byte changed from one to the other would pass the check.
  CollectorConfig config;
  config.faults.corruptFrameIn = 1;
  config.faults.seed = 5;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("METROL\r");
  pc.Heard();
  for (int k = 0; k < 3000; ++k) {
    pc.Say(SendFrame(k % 2 == 0 ? "\x0D" : "\x0E"));
    ASSERT_EQ(pc.Line(), "NAK") << "frame " << k << " passed the check";
  }
  EXPECT_TRUE(sim.Stored().empty());
  EXPECT_EQ(sim.Stats().injected.corruptFrameIn, 3000u);
}

TEST(CollectorSimTest, CorruptionIsCaughtEvenWhereTheSumHasA13) {
  // Frames whose sum has a low half of 13 or 14 (both sent as 14): a change
  // of one in the sum there passes the check, and a random change of one
  // byte hits that now and then. The collector must never let it through.
  CollectorConfig config;
  for (int k = 0; k < 6000; ++k) {
    // Lead byte 48 plus 221 is 0x10D; plus 222 is 0x10E.
    config.records.push_back(k % 2 == 0 ? "\xDD" : "\xDE");
  }
  config.faults.corruptFrame = 1;
  config.faults.seed = 3;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  pc.Line();
  for (std::size_t i = 0; i < config.records.size(); ++i) {
    const std::optional<std::string> line = pc.Line();
    ASSERT_TRUE(line);
    ASSERT_FALSE(RecordOf(*line)) << "frame " << i << " passed the check";
    pc.Say("ACK\r");  // taken anyway, to see the next one
  }
  EXPECT_EQ(sim.Stats().injected.corruptFrame, config.records.size());
}

TEST(CollectorSimTest, DroppedBytesAreCountedAndReproducible) {
  // Each way on its own: the same seed drops the same bytes, another seed
  // others.
  const auto run = [](std::uint64_t seed, double in, double out) {
    CollectorConfig config;
    config.records = GenerateRecords(50, 10);
    config.faults.seed = seed;
    config.faults.dropIn = in;
    config.faults.dropOut = out;
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("GETD\r");
    for (int i = 0; i < 60; ++i) pc.Say("ACK\r");
    EXPECT_EQ(sim.Stats().injected.dropIn > 0, in > 0);
    EXPECT_EQ(sim.Stats().injected.dropOut > 0, out > 0);
    return pc.Heard();
  };
  for (const auto& [in, out] : {std::pair{0.05, 0.0}, std::pair{0.0, 0.05}}) {
    const std::string first = run(11, in, out);
    EXPECT_EQ(first, run(11, in, out));
    EXPECT_NE(first, run(12, in, out));
  }
}

TEST(CollectorSimTest, DroppedOverIsSentAgainOnNak) {
  CollectorConfig config;
  config.faults.dropOut = 1;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "");
  pc.Say("NAK\r");  // for the OVER that never came
  EXPECT_EQ(sim.Stats().oversSent, 2u);
  EXPECT_EQ(sim.Stats().sessionsDone, 0u);
  EXPECT_EQ(sim.Stats().naksIn, 1u);
}

// The bytes between the quotes of a trace line, unescaped.
std::string TraceBytes(const std::string& line) {
  std::string bytes;
  const std::size_t open = line.find('"');
  for (std::size_t i = open + 1; i + 1 < line.size(); ++i) {
    if (line[i] != '\\') {
      bytes += line[i];
      continue;
    }
    const char c = line[++i];
    if (c == 'r') {
      bytes += '\r';
    } else if (c == 'n') {
      bytes += '\n';
    } else if (c == 'x') {
      bytes += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

TEST(CollectorSimTest, DamagedBytesAreAlteredNotLostEitherWay) {
  // Line noise alters bytes and keeps their number: what reaches the PC
  // against the same run without noise, and what the collector heard (its
  // trace) against what the PC said. Each altered byte is counted.
  struct Run {
    std::string toPc, heard;
    CollectorStats stats;
  };
  const auto run = [](std::uint64_t seed, double in, double out) {
    CollectorConfig config;
    config.records = GenerateRecords(50, 10);
    config.faults.seed = seed;
    config.faults.damageIn = in;
    config.faults.damageOut = out;
    CollectorSim sim(config);
    Run r;
    sim.SetTrace([&r](const std::string& line) {
      if (line.find(" pc> ") != std::string::npos) r.heard += TraceBytes(line);
    });
    Pc pc(sim);
    pc.Say("GETD\r");
    for (int i = 0; i < 60; ++i) pc.Say("ACK\r");
    r.toPc = pc.Heard();
    r.stats = sim.Stats();
    return r;
  };
  // Over what both hold: the collector traces a line only at its CR.
  const auto differing = [](const std::string& a, const std::string& b) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
  };
  std::string said = "GETD\r";
  for (int i = 0; i < 60; ++i) said += "ACK\r";
  const Run clean = run(3, 0, 0);
  EXPECT_EQ(clean.heard, said);

  const Run out = run(3, 0, 0.05);
  EXPECT_EQ(out.heard, said);
  EXPECT_GT(out.stats.injected.damageOut, 10u);
  ASSERT_EQ(out.toPc.size(), clean.toPc.size());
  EXPECT_EQ(differing(out.toPc, clean.toPc), out.stats.injected.damageOut);
  EXPECT_EQ(out.stats.injected.damageIn, 0u);

  const Run in = run(3, 0.05, 0);
  EXPECT_GT(in.stats.injected.damageIn, 3u);
  ASSERT_EQ(in.heard.size(), said.size());
  EXPECT_EQ(differing(in.heard, said), in.stats.injected.damageIn);
  EXPECT_EQ(in.stats.injected.damageOut, 0u);
  // Every byte is altered, never to itself (a CR too: the lines run on).
  const Run all = run(3, 1, 0);
  EXPECT_GT(all.heard.size(), said.size() / 2);
  EXPECT_EQ(differing(all.heard, said), all.heard.size());
  EXPECT_EQ(all.stats.injected.damageIn, said.size());

  // Reproducible from the seed, and each way on its own stream.
  EXPECT_EQ(run(3, 0, 0.05).toPc, out.toPc);
  EXPECT_NE(run(4, 0, 0.05).toPc, out.toPc);
  EXPECT_EQ(run(3, 0.05, 0.05).heard, in.heard);
}

TEST(CollectorSimTest, DamagedAnswersAreImpairedLikeLostOnes) {
  CollectorConfig config;
  config.faults.damageOut = 1;
  {
    // The PC could not read the ACK and sends the frame again: a duplicate.
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("METROL\r");
    pc.Say(SendFrame("a"));
    pc.Say(SendFrame("a"));
    EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(sim.Stats().duplicates, 1u);
  }
  {
    // A damaged OVER is sent again on the PC's NAK.
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("GETD\r");
    pc.Say("ACK\r");
    pc.Say("NAK\r");
    EXPECT_EQ(sim.Stats().oversSent, 2u);
    EXPECT_EQ(sim.Stats().sessionsDone, 0u);
  }
}

TEST(CollectorSimTest, SplitAndMergeAtChosenPlacesEitherWay) {
  // Toward the PC: "ACK\r" then frames of "ab" and "cd" (lead, record, sum
  // low and high, CR: 6 bytes each).
  const auto receive = [](std::vector<std::uint64_t> splitAt, std::vector<std::uint64_t> mergeAt) {
    CollectorConfig config;
    config.records = {"ab", "cd"};
    config.faults.splitOutAt = std::move(splitAt);
    config.faults.mergeOutAt = std::move(mergeAt);
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("GETD\r");
    pc.Say("ACK\r");
    pc.Say("ACK\r");
    return std::pair(pc.Heard(), sim.Stats());
  };
  const std::string clean = receive({}, {}).first;
  ASSERT_EQ(clean.size(), 16u);
  {
    // Byte 6 is the "a" of the first frame: a CR now, a line of its own.
    const auto [heard, stats] = receive({6}, {});
    std::string want = clean;
    want[5] = '\r';
    EXPECT_EQ(heard, want);
    EXPECT_EQ(stats.injected.splitOut, 1u);
  }
  {
    // A CR chosen as byte stays a CR; the second CR (the first frame's) is
    // made another byte, so the two frames run together.
    const auto [heard, stats] = receive({4}, {2});
    EXPECT_EQ(heard.substr(0, 9), clean.substr(0, 9));
    EXPECT_NE(heard[9], '\r');
    EXPECT_EQ(heard.substr(10), clean.substr(10));
    EXPECT_EQ(std::count(heard.begin(), heard.end(), '\r'), 2);
    EXPECT_EQ(stats.injected.splitOut, 0u);
    EXPECT_EQ(stats.injected.mergeOut, 1u);
  }
  {
    // From the PC: GETD's CR made another byte runs it into the next
    // GETD, and the collector starts no session.
    CollectorConfig config;
    config.records = {"ab"};
    config.faults.mergeInAt = {1};
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("GETD\r");
    pc.Say("GETD\r");
    EXPECT_EQ(pc.Heard(), "");
    EXPECT_EQ(sim.Stats().handshakes, 0u);
    EXPECT_EQ(sim.Stats().injected.mergeIn, 1u);
    pc.Say("GETD\r");  // the next one whole: a session
    EXPECT_EQ(pc.Heard(), "ACK\r");
  }
  {
    // A frame from the PC split in two: the collector stores nothing of it
    // and refuses both halves.
    CollectorConfig config;
    config.faults.splitInAt = {9};  // "METROL\r" is 7 bytes; the frame's 2nd
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("METROL\r");
    pc.Say(SendFrame("abcd"));
    EXPECT_TRUE(sim.Stored().empty());
    EXPECT_EQ(sim.Stats().badFrames, 2u);
    EXPECT_EQ(sim.Stats().injected.splitIn, 1u);
  }
}

TEST(CollectorSimTest, SplitAndMergeRatesAreSeededAndOnTheirOwnStreams) {
  struct Run {
    std::string toPc;
    CollectorStats stats;
  };
  const auto run = [](std::uint64_t seed, double split, double merge, double damage) {
    CollectorConfig config;
    config.records = GenerateRecords(50, 10);
    config.faults.seed = seed;
    config.faults.splitOut = split;
    config.faults.mergeOut = merge;
    config.faults.damageOut = damage;
    CollectorSim sim(config);
    Pc pc(sim);
    pc.Say("GETD\r");
    for (int i = 0; i < 60; ++i) pc.Say("ACK\r");
    return Run{pc.Heard(), sim.Stats()};
  };
  const Run clean = run(5, 0, 0, 0);
  const auto crs = [](const std::string& s) { return std::count(s.begin(), s.end(), '\r'); };
  const Run split = run(5, 0.05, 0, 0);
  ASSERT_EQ(split.toPc.size(), clean.toPc.size());
  EXPECT_GT(split.stats.injected.splitOut, 10u);
  EXPECT_EQ(crs(split.toPc) - crs(clean.toPc), static_cast<long>(split.stats.injected.splitOut));
  const Run merge = run(5, 0, 0.2, 0);
  EXPECT_GT(merge.stats.injected.mergeOut, 5u);
  EXPECT_EQ(crs(clean.toPc) - crs(merge.toPc), static_cast<long>(merge.stats.injected.mergeOut));
  // Reproducible, and noise of another kind does not move them.
  EXPECT_EQ(run(5, 0.05, 0, 0).toPc, split.toPc);
  EXPECT_NE(run(6, 0.05, 0, 0).toPc, split.toPc);
  EXPECT_EQ(run(5, 0.05, 0, 0.01).stats.injected.splitOut, split.stats.injected.splitOut);
  EXPECT_NE(split.stats.Summary().find("f_split_out="), std::string::npos);
}

TEST(CollectorSimTest, LateRepliesComeLaterAndOnlyAsOftenAsAsked) {
  CollectorConfig config;
  config.faults.lateMs = 300;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.now = 1000;
  pc.Say("GETD\r");
  ASSERT_EQ(pc.Heard(), "ACK\r");
  EXPECT_EQ(pc.bytes.front().timeUs, 301'000u);
  EXPECT_EQ(sim.Stats().injected.late, 1u);

  config.faults.lateProb = 0.5;
  config.faults.seed = 5;
  CollectorSim some(config);
  Pc pc2(some);
  for (int i = 0; i < 100; ++i) pc2.Say("READ\r", 1000);
  std::uint64_t late = 0;
  std::uint64_t sentAt = 0;
  for (std::size_t i = 0; i < pc2.bytes.size(); i += 4) {
    if (pc2.bytes[i].timeUs >= sentAt + 300'000) ++late;
    sentAt += 1000;
  }
  EXPECT_EQ(some.Stats().injected.late, late);
  EXPECT_GT(late, 20u);
  EXPECT_LT(late, 80u);
}

TEST(CollectorSimTest, ASlowCollectorAnswersItsLinesOneAfterAnother) {
  // Three lines in quick succession: each is taken up once the reply before
  // it is out, and answered 100 ms after that.
  CollectorConfig config;
  config.records = {"a"};
  config.faults.replyDelayMs = 100;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r", 1000);
  pc.Say("ACK\r", 1000);
  pc.Say("NAK\r", 1000);
  ASSERT_EQ(pc.bytes.size(), 4u + 5u + 5u);
  EXPECT_EQ(pc.Heard(), "ACK\r0a" + std::string("\x91\0\r", 3) + "0a" + std::string("\x91\0\r", 3));
  EXPECT_EQ(pc.bytes[0].timeUs, 100'000u);            // GETD at 0
  EXPECT_EQ(pc.bytes[4].timeUs, 200'000u);            // ACK at 1 ms waited for the ACK to go out
  EXPECT_EQ(pc.bytes[9].timeUs, 300'000u);            // and NAK for the frame
  EXPECT_EQ(sim.Stats().framesResent, 1u);
}

TEST(CollectorSimTest, HandshakeFaults) {
  CollectorConfig config;
  config.faults.noHandshake = true;
  CollectorSim silent(config);
  Pc pc(silent);
  pc.Say("GETD\r");
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(silent.Stats().injected.noHandshake, 2u);
  EXPECT_EQ(silent.Stats().handshakes, 0u);

  config.faults.noHandshake = false;
  config.faults.handshakeText = "BUSY";
  CollectorSim busy(config);
  Pc pc2(busy);
  pc2.Say("METROL\r");
  EXPECT_EQ(pc2.Heard(), "BUSY\r");
  EXPECT_EQ(busy.Stats().injected.handshakeText, 1u);
}

TEST(CollectorSimTest, SilentAfterNRecordsUntilTheNextSession) {
  CollectorConfig config;
  config.records = {"a", "b", "c"};
  config.faults.silentAfter = 1;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "ACK\r0a\x91\x00\r"s);
  pc.Say("ACK\r");
  pc.Say("NAK\r");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stats().injected.silent, 1u);

  // Send side: silent after the first record stored, no ACK for it.
  pc.Say("METROL\r");
  EXPECT_EQ(pc.Heard(), "ACK\r");
  pc.Say(SendFrame("r1"));
  pc.Say(SendFrame("r1"));
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stored(), std::vector<std::string>{"r1"});
}

TEST(CollectorSimTest, CorruptedAcksMakeDuplicatesThatAreCounted) {
  const auto run = [](std::uint64_t seed) {
    CollectorConfig config;
    config.faults.seed = seed;
    config.faults.corruptAck = 0.3;
    CollectorSim sim(config);
    std::vector<std::string> trace;
    sim.SetTrace([&trace](const std::string& line) { trace.push_back(line); });
    Pc pc(sim);
    const std::vector<std::string> records = GenerateRecords(100, 8);
    PcSend(pc, records);
    const CollectorStats& s = sim.Stats();
    EXPECT_GT(s.injected.corruptAck, 10u);
    EXPECT_EQ(s.duplicates, s.injected.corruptAck);
    EXPECT_EQ(s.resendsIn, s.injected.corruptAck);
    EXPECT_EQ(sim.Stored().size(), records.size() + s.duplicates);
    // The trace names each duplicate's place; without them the list is whole.
    std::vector<std::string> unique = sim.Stored();
    std::uint64_t named = 0;
    for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
      const std::size_t at = it->find("duplicate stored as record ");
      if (at == std::string::npos) continue;
      const std::size_t k = std::stoul(it->substr(at + 27));
      if (k < 2 || k > unique.size()) {
        ADD_FAILURE() << *it;
        continue;
      }
      EXPECT_EQ(unique[k - 1], unique[k - 2]);
      unique.erase(unique.begin() + static_cast<std::ptrdiff_t>(k - 1));
      ++named;
    }
    EXPECT_EQ(named, s.duplicates);
    EXPECT_EQ(unique, records);
    return sim.Stored();
  };
  EXPECT_EQ(run(21), run(21));
  EXPECT_NE(run(21), run(22));
}

TEST(CollectorSimTest, AResendDamagedOnTheWayStillCountsAsADuplicate) {
  // The ACK of "a" is damaged, so the PC sends "a" again; that frame is
  // damaged too (NAK), and the third sending is stored once more.
  CollectorConfig config;
  config.faults.corruptAck = 1;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("METROL\r");
  pc.Say(SendFrame("a"));
  std::string damaged = SendFrame("a");
  damaged[0] = 'b';
  pc.Say(damaged);
  pc.Say(SendFrame("a"));
  EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(sim.Stats().badFrames, 1u);
  EXPECT_EQ(sim.Stats().duplicates, 1u);
}

TEST(CollectorSimTest, AFrameSentAgainBeforeItsAckWentOutIsADuplicate) {
  // The program's clock ran on while the collector was kept from reading:
  // its wait ran out and it sent the frame again before the first ACK could
  // go out. Both copies come in at once.
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  pc.Say("METROL\r");
  pc.Say(SendFrame("a") + SendFrame("a"));
  pc.Say(SendFrame("b"));
  pc.Say(SendFrame("b"));  // after b's ACK: a new record that is the same
  EXPECT_EQ(sim.Stored(), (std::vector<std::string>{"a", "a", "b", "b"}));
  EXPECT_EQ(sim.Stats().duplicates, 1u);

  // Damaged copies of "c" come in at once: the PC did not wait for the NAK
  // of the first, so it reads each NAK a step late and sends "c" once more
  // after the ACK of the first intact copy.
  std::string damaged = SendFrame("c");
  damaged[0] = 'x';
  pc.Say(damaged + damaged);
  pc.Say(SendFrame("c"));
  pc.Say(SendFrame("c"));
  EXPECT_EQ(sim.Stored().size(), 6u);
  EXPECT_EQ(sim.Stats().duplicates, 2u);
}

TEST(CollectorSimTest, AnAckQueuedBehindALateOneIsLateAndItsResendCounted) {
  // The ACK of a frame comes late; the PC gives up and sends the frame again
  // twice. The second ACK is not late by itself but waits behind the first
  // on the line, so it too comes after the PC gave up: both resends are
  // duplicates the collector could not avoid.
  CollectorConfig config;
  config.faults.lateMs = 200;
  config.faults.lateProb = 0.5;
  const auto run = [&config](std::uint64_t seed, std::vector<std::uint64_t>* lateAfter) {
    config.faults.seed = seed;
    auto sim = std::make_unique<CollectorSim>(config);
    Pc pc(*sim);
    pc.Say("METROL\r", 1000);
    lateAfter->push_back(sim->Stats().injected.late);
    for (int i = 0; i < 3; ++i) {
      pc.Say(SendFrame("a"), 60'000);  // the PC waits 50 ms, then sends again
      lateAfter->push_back(sim->Stats().injected.late);
    }
    pc.Say(SendFrame("b"));
    return sim;
  };
  // A seed where only the ACK of the first frame is late by itself.
  std::unique_ptr<CollectorSim> sim;
  for (std::uint64_t seed = 1; seed < 1000 && !sim; ++seed) {
    std::vector<std::uint64_t> late;
    auto candidate = run(seed, &late);
    if (late == std::vector<std::uint64_t>{0, 1, 1, 1}) sim = std::move(candidate);
  }
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->Stored(), (std::vector<std::string>{"a", "a", "a", "b"}));
  EXPECT_EQ(sim->Stats().duplicates, 2u);
}

TEST(CollectorSimTest, EqualRecordsAfterACleanAckAreNotDuplicates) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  PcSend(pc, {"same", "same", "same"});
  EXPECT_EQ(sim.Stored().size(), 3u);
  EXPECT_EQ(sim.Stats().duplicates, 0u);
  EXPECT_EQ(sim.Stats().resendsIn, 0u);
}

TEST(CollectorSimTest, HangsUpAfterNRecords) {
  CollectorConfig config;
  config.faults.hangupAfter = 2;
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("METROL\r");
  pc.Say(SendFrame("a"));
  EXPECT_FALSE(sim.HungUp());
  pc.Say(SendFrame("b"));
  EXPECT_TRUE(sim.HungUp());
  EXPECT_EQ(pc.Heard(), "ACK\rACK\r");  // none for the second record
  pc.Say(SendFrame("c"));
  pc.Say("METROL\r");
  EXPECT_EQ(pc.Heard(), "");
  EXPECT_EQ(sim.Stats().injected.hangup, 1u);
  EXPECT_EQ(sim.Stored().size(), 2u);
}

TEST(CollectorSimTest, ARequestWordStartsAfreshInAnyState) {
  CollectorConfig config;
  config.records = {"a", "b"};
  CollectorSim sim(config);
  Pc pc(sim);
  pc.Say("GETD\r");
  pc.Say("ACK\r");
  pc.Heard();
  pc.Say("GETD\r");  // the PC gave up and starts again
  pc.Say("ACK\r");
  EXPECT_EQ(pc.Heard(), "ACK\r0a\x91\x00\r"s);
}

TEST(CollectorSimTest, OverlongLinesAreCutAndRejected) {
  CollectorSim sim(CollectorConfig{});
  Pc pc(sim);
  pc.Say("METROL\r");
  pc.Say(SendFrame(std::string(kSimMaxLine + 10, 'x')));
  EXPECT_EQ(pc.Heard(), "ACK\rNAK\r");
  EXPECT_TRUE(sim.Stored().empty());
}

TEST(CollectorSimTest, TraceWhenAsked) {
  CollectorSim sim(CollectorConfig{});
  std::vector<std::string> lines;
  sim.SetTrace([&lines](const std::string& line) { lines.push_back(line); });
  Pc pc(sim);
  pc.now = 1500;
  pc.Say("GETD\r");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "       1.500 pc> \"GETD\\r\"");
  EXPECT_EQ(lines[1], "       1.500 col> 115200 \"ACK\\r\"");
}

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
  EXPECT_EQ(JoinRecordLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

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
  EXPECT_EQ(c.faults.fullAfter, 0u);
  EXPECT_EQ(c.faults.corruptAck, 1.0);
  EXPECT_EQ(c.faults.hangupAfter, 7u);
  EXPECT_EQ(o.sessions, 2u);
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
  for (const char* option : {"--records", "--dock", "--corrupt-acks", "--hangup-after",
                             "--idle-timeout", "--sessions", "--link", "--summary", "--fifo",
                             "--damage-in", "--damage-out", "--device"}) {
    EXPECT_NE(SimUsage().find(option), std::string::npos) << option;
  }
}

}  // namespace
