// The simulated collector's line faults: frames corrupted, bytes dropped or
// damaged, reads split and merged, each reproducible from its seed.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tools/collector-sim/collector_sim.h"
#include "tools/collector-sim/sim_records.h"
#include "unit/collector_sim_pc.h"

namespace {

using namespace std::string_literals;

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

}  // namespace
