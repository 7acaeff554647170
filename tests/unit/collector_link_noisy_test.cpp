// The real transactions against the simulated collector on a noisy line:
// one byte set where it shows the fault, each way and with both request
// words.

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

constexpr int kBaud = 115200;

// A collector behind a dock at 9600, which the PC programs to 115200.
CollectorConfig PlacedFaults(std::vector<std::string> records, std::vector<SimPlacedByte> in,
                             std::vector<SimPlacedByte> out) {
  CollectorConfig config;
  config.dockRate = 9600;
  config.records = std::move(records);
  config.faults.placedIn = std::move(in);
  config.faults.placedOut = std::move(out);
  return config;
}

std::string PossibleCopy(int record) {
  return "ERR: Możliwa kopia rekordu. Rekord nr: "_w1250 + std::to_string(record);
}

// Each case, in both directions and with both request words: what the
// collector stored or the PC received, and what was reported.
//   Receive: bytes toward the PC are the handshake's "ACK\r" 0..3, then
//   frames of five bytes (lead, letter, low, high, CR), each resend in its
//   turn; bytes the collector hears after the dock are the request word
//   0..4, then "ACK\r"s.
//   Send: the collector hears the request word 0..6, then frames of four
//   bytes (letter, high 0, low, CR); toward the PC go the handshake's
//   "ACK\r" 0..3, then a four-byte reply to each frame.
TEST(NoisyLine, EveryRecordIsKeptAndEveryPossibleCopyReported) {
  const std::vector<std::string> runs = {"A", "A", "A", "B", "C", "D"};
  const std::vector<std::string> abcd = {"a", "b", "c", "d"};
  struct Case {
    const char* name;
    bool send;
    std::vector<std::string> records;
    std::vector<SimPlacedByte> in, out;
    std::vector<std::string> stored;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      // Frame 2 heard as two lines is one answer and draws one NAK; frame 4
      // (after frame 2's resend) damaged later must not shift anything.
      {"receive: a frame split by a CR, a later one damaged", false, runs, {}, {{10, '\r'}, {25, 'x'}}, runs, {}},
      // The ACK for record 2 garbled: the collector ignores it and answers
      // the NAK after the silence with record 1 again. Kept, and reported.
      // Record 2, then dropped as the copy still owed and followed by
      // silence, is either the record or that copy: one copy at most, and
      // that one reported already. Nothing further is owed.
      {"receive: the ACK for record 2 garbled",
       false,
       runs,
       {{10, 'x'}},
       {},
       {"A", "A", "A", "A", "B", "C", "D"},
       {PossibleCopy(2)}},
      // The collector hears frame b as "b" and its low byte: two NAKs at
      // once, one answer. The frame goes once more and is stored once.
      {"send: frame b heard as two lines", true, abcd, {{12, '\r'}}, {}, abcd, {}},
      // "AxK": maybe an ACK, so b may be stored already when it goes again.
      {"send: the ACK of b garbled",
       true,
       abcd,
       {},
       {{9, 'x'}},
       {"a", "b", "b", "c", "d"},
       {"ERR: Kolektor mógł zapisać rekord dwukrotnie. Rekord nr: 2"_w1250}},
  };
  for (const Case& c : cases) {
    for (const std::int32_t metrologic : {0, 1}) {
      CollectorRig rig(PlacedFaults(c.send ? std::vector<std::string>{} : c.records, c.in, c.out));
      RunSettings.MetrologicMode = metrologic;
      if (c.send)
        for (const std::string& r : c.records) rig.list.Add(r);
      EXPECT_EQ(c.send ? rig.Send(kBaud) : rig.Receive(kBaud), kBaud) << c.name << metrologic;
      EXPECT_EQ(c.send ? rig.peer.Sim().Stored() : rig.list.Lines(), c.stored) << c.name << metrologic;
      EXPECT_EQ(rig.Errors(), c.errors) << c.name << metrologic;
    }
  }
}

// A slow collector (each reply 200 ms after the one before) hears frame b
// as two lines: the second NAK comes after the pause and passes for the
// answer to b sent again, b is sent a third time and stored twice, and its
// ACK is still owed when the PC has read the one before. Taken for c's, it
// left b doubled with nothing said; now it is awaited and reported.
TEST(NoisyLine, ALateSecondRefusalOfASplitFrameShiftsNoAnswer) {
  const std::vector<std::string> abcd = {"a", "b", "c", "d"};
  for (const std::int32_t metrologic : {0, 1}) {
    CollectorConfig config = PlacedFaults({}, {{12, '\r'}}, {});
    config.faults.replyDelayMs = 200;
    CollectorRig rig(config);
    RunSettings.MetrologicMode = metrologic;
    for (const std::string& r : abcd) rig.list.Add(r);
    EXPECT_EQ(rig.Send(kBaud), kBaud) << metrologic;
    EXPECT_EQ(rig.peer.Sim().Stored(), (std::vector<std::string>{"a", "b", "b", "c", "d"})) << metrologic;
    EXPECT_EQ(rig.Errors(), std::vector<std::string>{"ERR: Kolektor zapisał rekord dwukrotnie. Rekord nr: 2"_w1250})
        << metrologic;
  }
}

// A collector later than the reply window, one line at a time: the first
// record goes again, and that second sending is heard as two lines, each
// refused. Its ACK and then both refusals, a whole delay apart, are read
// among the owed answers; the second refusal must not pass for the answer to the next frame (that frame sent again
// and stored twice, every ACK after it one frame behind, and the send
// ending as if exact, a copy stored that no text named). Each later record
// is awaited as late as the first showed the collector to be: sent once.
TEST(NoisyLine, TheSecondRefusalOfASplitOwedFrameIsNotTheNextFramesAnswer) {
  const std::vector<std::string> records = {"abcdefgh", "0", "0", "0"};
  CollectorConfig config = PlacedFaults({}, {{22, '\r'}}, {});
  config.faults.replyDelayMs = 808;
  config.faults.promptHandshake = true;  // its lateness not shown before record 1
  CollectorRig rig(config);
  for (const std::string& r : records) rig.list.Add(r);
  EXPECT_EQ(rig.Send(kBaud), kBaud);
  EXPECT_EQ(rig.peer.Sim().Stored(), records);
  EXPECT_EQ(rig.Errors(), std::vector<std::string>{});
}

// A send that fails on a record whose answers were not all known says the
// collector may hold it already, and how many times at most.
TEST(NoisyLine, AFailedSendNamesTheRecordTheCollectorMayHold) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> silentAfter;
    std::optional<std::uint64_t> hangupAfter;
    double corruptAck;
    std::size_t held;  // copies of the failed record the collector holds
    std::string info;
  };
  const Case cases[] = {
      {"silent after 12", 12, std::nullopt, 0, 1,
       "INFO: Rekord mógł już zostać zapisany w kolektorze (do 100 razy). Rekord nr: 12"_w1250},
      {"every ACK garbled", std::nullopt, std::nullopt, 1, 100,
       "INFO: Rekord mógł już zostać zapisany w kolektorze (do 100 razy). Rekord nr: 1"_w1250},
      // Stored, then the cable pulled before its ACK: the port is gone,
      // what the collector did with the last frame is not known.
      {"hung up after 12", std::nullopt, 12, 0, 1,
       "INFO: Rekord mógł już zostać zapisany w kolektorze. Rekord nr: 12"_w1250},
  };
  for (const Case& c : cases) {
    CollectorConfig config = DockedCollector(5);
    config.faults.silentAfter = c.silentAfter;
    config.faults.hangupAfter = c.hangupAfter;
    config.faults.corruptAck = c.corruptAck;
    CollectorRig rig(config);
    const std::vector<std::string> records = GenerateRecords(20, 10);
    for (const std::string& r : records) rig.list.Add(r);
    EXPECT_EQ(rig.Send(kBaud), 0) << c.name;
    const std::vector<std::string>& stored = rig.peer.Sim().Stored();
    const std::size_t failed = c.silentAfter ? *c.silentAfter : c.hangupAfter ? *c.hangupAfter : 1;
    EXPECT_EQ(static_cast<std::size_t>(std::count(stored.begin(), stored.end(), records[failed - 1])), c.held)
        << c.name;
    EXPECT_NE(std::find(rig.texts.begin(), rig.texts.end(), c.info), rig.texts.end()) << c.name;
  }
}

// One damaged byte of the handshake's ACK: the rest of that reply is read
// and dropped before the request word goes again.
TEST(NoisyLine, ADamagedHandshakeReplyIsReadWhole) {
  for (const bool send : {false, true}) {
    for (const std::uint64_t at : {1u, 2u, 3u}) {
      CollectorConfig config = PlacedFaults(send ? std::vector<std::string>{} : std::vector<std::string>{"a", "b"},
                                            {}, {});
      config.faults.splitOutAt = {at};
      CollectorRig rig(config);
      if (send)
        for (const char* r : {"a", "b"}) rig.list.Add(r);
      EXPECT_EQ(send ? rig.Send(kBaud) : rig.Receive(kBaud), kBaud) << send << at;
      EXPECT_EQ(send ? rig.peer.Sim().Stored() : rig.list.Lines(), (std::vector<std::string>{"a", "b"})) << send << at;
      EXPECT_EQ(rig.Errors(), std::vector<std::string>{}) << send << at;
    }
  }
}

// The ACK for record 2 garbled among equal records: record 2, dropped as
// the copy owed and followed by silence, is awaited as late as it showed
// the collector to be, not a handshake window. The cost against a clean
// line: the silence that drew the NAK, the owed answer's window, and that.
TEST(NoisyLine, ALineDroppedAsACopyIsAwaitedAsLateAsItCame) {
  const std::vector<std::string> runs = {"A", "A", "A", "B", "C", "D"};
  std::uint64_t took[2] = {};
  for (const bool garbled : {false, true}) {
    CollectorRig rig(PlacedFaults(runs, garbled ? std::vector<SimPlacedByte>{{10, 'x'}} : std::vector<SimPlacedByte>{}, {}));
    const std::uint64_t start = rig.sim.NowMs();
    EXPECT_EQ(rig.Receive(kBaud), kBaud) << garbled;
    took[garbled] = rig.sim.NowMs() - start;
  }
  EXPECT_LE(took[1] - took[0], 1500u) << took[0] << " " << took[1];
}

// One fault among equal records: a copy owed to it expires, and the rest
// of the run is no copies.
TEST(NoisyLine, OneFaultDoesNotMakeARunOfEqualRecordsCopies) {
  for (const std::uint32_t delay : {0u, 200u}) {
    for (const std::uint64_t at : {2u, 3u, 5u, 7u}) {
      CollectorConfig config = PlacedFaults(std::vector<std::string>(10, "A"), {}, {});
      config.faults.mergeInAt = {at};
      config.faults.replyDelayMs = delay;
      CollectorRig rig(config);
      rig.Receive(kBaud);
      const long copies = static_cast<long>(rig.list.Count()) - 10;
      // A collector slower than the receive window leaves one more open.
      EXPECT_LE(rig.Reported("ERR: Możliwa kopia"_w1250),
                static_cast<std::size_t>(std::max(copies, 0L)) + (delay > 0 ? 2 : 1))
          << delay << " " << at;
    }
  }
}

// A collector whose lead byte is 0: a lost lead leaves the sum as it was,
// and the frame would pass cut by one byte. It is asked for once more.
TEST(NoisyLine, AFrameWithAnotherLeadByteIsAskedForOnce) {
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    CollectorConfig config = DockedCollector(seed);
    config.records = GenerateRecords(30, 20);
    config.leadByte = 0;
    config.faults.dropOut = 0.01;
    CollectorRig rig(config);
    const int result = rig.Receive(kBaud);
    if (result == kBaud && rig.Errors().empty()) {
      EXPECT_EQ(rig.list.Lines(), config.records) << seed;
    }
  }
}

// The first ACK of a receive never heard as one: the collector has no frame
// out and cannot answer a NAK. The request word again starts over; nothing
// is stored yet, so nothing can be doubled.
TEST(NoisyLine, Record1RecoversWhenTheFirstAckWasNotHeard) {
  const std::vector<std::string> records = {"A", "A", "B", "B", "C", "C"};
  struct Case {
    const char* name;
    std::vector<std::uint64_t> splitIn, mergeIn;
  };
  const Case cases[] = {{"first ACK split", {7}, {}}, {"first ACK merged with the NAK", {}, {2}}};
  for (const Case& c : cases) {
    for (const std::uint32_t delay : {0u, 200u}) {
      CollectorConfig config = PlacedFaults(records, {}, {});
      config.faults.splitInAt = c.splitIn;
      config.faults.mergeInAt = c.mergeIn;
      config.faults.replyDelayMs = delay;
      CollectorRig rig(config);
      const std::uint64_t start = rig.sim.NowMs();
      EXPECT_EQ(rig.Receive(kBaud), kBaud) << c.name << delay;
      EXPECT_EQ(rig.list.Lines(), records) << c.name << delay;
      EXPECT_EQ(rig.Errors(), std::vector<std::string>{}) << c.name << delay;
      EXPECT_LE(rig.sim.NowMs() - start, 10000u) << c.name << delay;
    }
  }
}

}  // namespace
