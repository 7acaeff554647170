// Answers late, lost or merged on a noisy line, in both directions: counted
// in order, none passes for the answer to a text sent after it.
#include "link/transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/wire.h"
#include "polish/cp1250.h"
#include "support/link_rig.h"
#include "support/sim_platform.h"
#include "unit/late_answers_fixture.h"
#include "unit/transactions_fixture.h"

TEST(LateAnswers, ACollectorAnsweringWithinItsWindowsIsNeverAskedTwice) {
  // Every answer late by as much as the windows allow: a send's reply window
  // is 797 ms, a receive's 171 ms, the handshake's 2359 ms. Each text goes
  // out once, each record is stored once, and the transfer takes no longer
  // than the collector makes it.
  struct Case {
    bool send;
    bool oneAtATime;
    std::uint32_t late;
  };
  const Case cases[] = {{true, false, 60},  {true, true, 250},  {true, false, 700}, {true, true, 700},
                        {false, false, 60}, {false, true, 150}, {false, false, 150}};
  // Runs of the same barcode, as inventory counts have, are no copies.
  const std::vector<std::string> equalRuns = {"r1", "r1", "r1", "r2", "r2"};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& records : {Numbered(5), equalRuns}) {
      const std::string name = (c.send ? "send " : "receive ") + std::to_string(c.late) +
                               (c.oneAtATime ? " one at a time " : " ") + records[1];
      InOrderCollector collector(c.send ? std::vector<std::string>{} : records);
      collector.allLate = c.late;
      collector.oneAtATime = c.oneAtATime;
      LinkRig rig(collector);
      TRecordList list = c.send ? ListOf(records) : TRecordList();
      const std::uint64_t start = rig.sim.NowMs();
      EXPECT_EQ(
          c.send ? SendRecords(3, kBaud, list, rig.Sink()).rate : ReceiveRecords(3, kBaud, list, rig.Sink()).rate,
          kBaud)
          << name;
      EXPECT_EQ(c.send ? collector.stored : list.Lines(), records) << name;
      const std::string sent = rig.port.Written();
      EXPECT_EQ(CountOf(sent, "NAK\r"), c.send ? 0 : 1) << name;  // the receive's closing NAK
      for (const std::string& r : records)
        EXPECT_EQ(CountOf(sent, c.send ? BuildSendFrame(r) : r),
                  c.send ? std::count(records.begin(), records.end(), r) : 0)
            << name;
      EXPECT_EQ(rig.Errors(), std::vector<std::string>{}) << name;
      // The handshake, a text per record and the end, each answered once.
      EXPECT_LE(rig.sim.NowMs() - start, 2000 + 7 * (c.late + 10)) << name;
    }
  }
}

TEST(LateAnswers, BeyondTheSendWindowEveryCopyStoredTwiceIsReported) {
  // 1.2 s late: a frame's window runs out and it goes out again; the
  // collector stores both copies. Counting the answers in order, the PC
  // tells which record was stored twice.
  for (const bool oneAtATime : {false, true}) {
    InOrderCollector collector;
    collector.allLate = 1200;
    collector.oneAtATime = oneAtATime;
    collector.promptHandshake = true;  // its lateness not shown before record 1
    LinkRig rig(collector);
    TRecordList list = ListOf(Numbered(4));
    SendRecords(3, kBaud, list, rig.Sink());
    std::map<std::string, int> copies;
    for (const std::string& r : collector.stored) ++copies[r];
    std::vector<std::string> doubled;
    for (const auto& [record, times] : copies)
      for (int i = 1; i < times; ++i) doubled.push_back(kStoredTwice + record.substr(1));
    const std::vector<std::string> errors = rig.Errors();
    EXPECT_FALSE(errors.empty()) << oneAtATime;
    for (const std::string& e : errors) EXPECT_EQ(e.rfind(kStoredTwice, 0), 0u) << e;
    // Every copy stored again is named, except those of the last record,
    // whose answers would come after OVER.
    std::vector<std::string> named = errors;
    std::erase(doubled, kStoredTwice + "4");
    std::erase(named, kStoredTwice + "4");
    EXPECT_EQ(named, doubled) << oneAtATime;
  }
}

TEST(LateAnswers, BeyondTheReceiveWindowACopyIsNeverStoredAsTheNextRecord) {
  // 300 ms late: a record's window runs out, the PC's NAK makes the
  // collector send the record again, and that copy comes after the PC has
  // asked for the next one. Counted in order, it answers the NAK.
  for (const bool oneAtATime : {false, true}) {
    InOrderCollector collector(Numbered(4));
    collector.allLate = 300;
    collector.oneAtATime = oneAtATime;
    collector.promptHandshake = true;  // its lateness not shown before record 1
    LinkRig rig(collector);
    TRecordList list;
    const int result = ReceiveRecords(3, kBaud, list, rig.Sink()).rate;
    EXPECT_EQ(list.Lines(), Numbered(4)) << oneAtATime;
    EXPECT_EQ(result, kBaud) << oneAtATime;
  }
}

TEST(LateAnswers, ACollectorLateBeyondTheWindowIsAwaitedNotAskedAgain) {
  // Once the handshake, or a record whose answers are all in, showed how
  // late the collector is, the next record's first window is stretched by
  // that: no NAK or frame again whose copy then has to be awaited (or, in a
  // send, is stored).
  struct Case {
    bool send;
    bool oneAtATime;
    std::uint32_t late;
  };
  for (const Case& c : {Case{false, false, 300}, Case{false, true, 300}, Case{false, true, 1500},
                        Case{true, false, 1200}, Case{true, true, 1500}}) {
    const std::string name =
        (c.send ? "send " : "receive ") + std::to_string(c.late) + (c.oneAtATime ? " one at a time" : "");
    InOrderCollector collector(c.send ? std::vector<std::string>{} : Numbered(5));
    collector.allLate = c.late;
    collector.oneAtATime = c.oneAtATime;
    LinkRig rig(collector);
    TRecordList list = c.send ? ListOf(Numbered(5)) : TRecordList();
    const std::uint64_t start = rig.sim.NowMs();
    EXPECT_EQ(c.send ? SendRecords(3, kBaud, list, rig.Sink()).rate : ReceiveRecords(3, kBaud, list, rig.Sink()).rate,
              kBaud)
        << name;
    EXPECT_EQ(c.send ? collector.stored : list.Lines(), Numbered(5)) << name;
    EXPECT_EQ(rig.Errors(), std::vector<std::string>{}) << name;
    const std::string sent = rig.port.Written();
    EXPECT_EQ(CountOf(sent, "NAK\r"), c.send ? 0 : 1) << name;  // the receive's closing NAK
    if (c.send) {
      EXPECT_EQ(CountOf(sent, BuildSendFrame(Numbered(5)[0])), 1) << name;
    }
    // The dock's probe, then the handshake, a text per record and the end,
    // each answered once.
    EXPECT_LE(rig.sim.NowMs() - start, 2000 + 7 * (c.late + 10)) << name;
  }
}

TEST(LateAnswers, ALateAnswerIsNeverTakenForTheAnswerToTheNextText) {
  // Each late answer, taken for the answer to the text sent after it, would
  // lose a record or hide a copy; counted in order, every record is held
  // once more than the copies reported.
  struct Case {
    const char* name;
    bool send;
    std::map<int, std::uint32_t> lateAnswers;
    std::set<int> damaged;
    std::vector<std::string> records;
    std::vector<std::string> held;  // by the collector after a send, by the PC after a receive
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      // The ACK of "a" comes 1 s late: the PC sends "a" again after its
      // window, and the collector, unable to tell, stores it again and
      // answers that too. The second ACK must not pass for the ACK of "b",
      // which came damaged and was answered NAK: "b" would never be stored,
      // yet the send succeed.
      {"a late ACK of a resent frame", true, {{1, 1000}}, {2}, {"a", "b", "c"}, {"a", "a", "b", "c"},
       {kStoredTwice + "1"}},
      // The copy's ACK comes after the copy's own window: counted to the
      // copy, not to "b", it tells that "a" was stored twice.
      {"the late ACK of a copy", true, {{1, 1000}, {2, 1900}}, {}, {"a", "b"}, {"a", "a", "b"},
       {kStoredTwice + "1"}},
      // The first request word's ACK comes after the PC asked again; the
      // second ACK must not pass for the ACK of record 1, which came damaged.
      {"a late handshake ACK", true, {{0, 2500}}, {0}, {"a"}, {"a"}, {}},
      // Record 1 comes 250 ms late: the PC's window runs out and its NAK
      // makes the collector send record 1 again. That copy must not be
      // stored as record 2, after which record 2, damaged on the way, would
      // be lost.
      {"a frame sent again after a late one", false, {{1, 250}}, {2}, {"r1", "r2"}, {"r1", "r2"}, {}},
  };
  for (const Case& c : cases) {
    InOrderCollector collector(c.send ? std::vector<std::string>{} : c.records);
    collector.lateAnswers = c.lateAnswers;
    collector.damaged = c.damaged;
    LinkRig rig(collector);
    if (c.send) rig.list = ListOf(c.records);
    EXPECT_EQ(c.send ? rig.Send(kBaud) : rig.Receive(kBaud), kBaud) << c.name;
    EXPECT_EQ(c.send ? collector.stored : rig.list.Lines(), c.held) << c.name;
    EXPECT_EQ(rig.Errors(), c.errors) << c.name;
    EXPECT_EQ(rig.texts.back(), (c.send ? "Transmisja OK. Wysłano "_w1250 : "Transmisja OK. Odczytano "_w1250) +
                                    std::to_string(c.records.size()) + " rekordów"_w1250)
        << c.name;
  }
}

TEST(LateAnswers, AnswersOwedAfterAHandshakeRetryAreAwaitedOneWindow) {
  // The answer to the first request word is lost; the second is answered
  // at once. The answer owed to the second never comes: the PC waits one
  // handshake window for it, no more, and no later wait grows.
  for (const bool send : {false, true}) {
    InOrderCollector collector(send ? std::vector<std::string>{} : std::vector<std::string>{"r1", "r2"});
    collector.lostAnswers.insert(0);
    LinkRig rig(collector);
    TRecordList list = send ? ListOf({"a", "b"}) : TRecordList();
    EXPECT_EQ(send ? SendRecords(3, kBaud, list, rig.Sink()).rate : ReceiveRecords(3, kBaud, list, rig.Sink()).rate,
              kBaud)
        << send;
    // From the second request word to the first record's text.
    std::vector<std::uint64_t> writes;
    for (const SimCallRecord& c : rig.port.Calls())
      if (c.call == SimCall::WriteFile && c.text.find(" @115200") != std::string::npos) writes.push_back(c.atMs);
    ASSERT_GE(writes.size(), 3u);
    const std::uint64_t window = 2359;
    EXPECT_GE(writes[2] - writes[1], window) << send;
    EXPECT_LE(writes[2] - writes[1], window + (send ? 30 : 60)) << send;
    // Later texts follow their answers at once.
    for (std::size_t i = 3; i < writes.size(); ++i) EXPECT_LE(writes[i] - writes[i - 1], 20u) << send << i;
  }
}

TEST(LateAnswers, StopEndsTheLongWaits) {
  // The window is closed some time into a long wait, after the PC's second
  // text (the handshake's, then record 1's first): the transfer ends within
  // milliseconds, nothing more sent.
  struct Case {
    const char* wait;
    bool handshakeAnswerLost;
    std::uint32_t late;
    std::uint64_t stopAfterMs;
  };
  for (const Case& c : {Case{"for an owed answer", true, 0, 3000},
                        // 2 s late, shown by the handshake: record 1's
                        // first window is that long.
                        Case{"in a stretched first window", false, 2000, 3500}}) {
    for (const bool send : {false, true}) {
      const std::string name = std::string(c.wait) + (send ? " send" : " receive");
      InOrderCollector collector(send ? std::vector<std::string>{} : std::vector<std::string>{"r1", "r2"});
      if (c.handshakeAnswerLost) collector.lostAnswers.insert(0);
      collector.allLate = c.late;
      LinkRig rig(collector);
      std::uint64_t stopAt = 0;
      rig.sim.onDispatch = [&] {
        if (stopAt == 0 && collector.linesHeard == 2 && rig.sim.NowMs() > c.stopAfterMs) {
          stopAt = rig.sim.NowMs();
          StopRequested = true;
        }
      };
      TRecordList list = send ? ListOf({"a"}) : TRecordList();
      EXPECT_EQ(send ? SendRecords(3, kBaud, list, rig.Sink()).rate : ReceiveRecords(3, kBaud, list, rig.Sink()).rate,
                0)
          << name;
      ASSERT_NE(stopAt, 0u) << name;
      EXPECT_LE(rig.sim.NowMs() - stopAt, 10u) << name;
      EXPECT_EQ(collector.linesHeard, 2) << name;
      EXPECT_FALSE(rig.port.IsOpen()) << name;
    }
  }
}

TEST(LateAnswers, ANakNeverHeardDoesNotHoldUpTheRecordsAfterIt) {
  // Record 1 comes late, after the PC's NAK; the copy that NAK draws is
  // lost on the way. The next records, each answered at once, are not taken
  // for copies owed to that NAK: all are stored, none twice, and no window
  // is waited out for them.
  InOrderCollector collector(Numbered(5));
  collector.lateAnswers[1] = 250;
  collector.lostAnswers.insert(2);  // ACK, r1, then the copy
  LinkRig rig(collector);
  TRecordList list;
  EXPECT_EQ(ReceiveRecords(3, kBaud, list, rig.Sink()).rate, kBaud);
  EXPECT_EQ(list.Lines(), Numbered(5));
  EXPECT_EQ(CountOf(rig.port.Written(), "NAK\r"), 2);  // r1's and the closing one
}

TEST(LateAnswers, CopiesHeardAsOneLineDoNotShiftTheAnswersAfterThem) {
  // The first copy of "a" loses its CR: the collector hears nothing until
  // the second copy, then one line of both, which it refuses. That one
  // refusal answers both copies; the rest of the send goes as if nothing
  // had happened, with no record stored twice. The silence to the first
  // copy could as well have been its lost ACK: that is said.
  InOrderCollector collector;
  collector.lostCrs.insert(1);  // METROL, then the first frame
  LinkRig rig(collector);
  TRecordList list = ListOf({"a", "b", "c"});
  EXPECT_EQ(SendRecords(3, kBaud, list, rig.Sink()).rate, kBaud);
  EXPECT_EQ(collector.stored, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(rig.Errors(),
            (std::vector<std::string>{"ERR: Kolektor mógł zapisać rekord dwukrotnie. Rekord nr: 1"_w1250}));
  EXPECT_EQ(CountOf(rig.port.Written(), BuildSendFrame("b")), 1);
  EXPECT_EQ(CountOf(rig.port.Written(), BuildSendFrame("c")), 1);
}

TEST(LateAnswers, DroppingStopsAtOnceOnAPortThatFails) {
  // The line goes right after the late ACK came: the answers still owed
  // can never be read, and every read now fails at once.
  InOrderCollector collector;
  collector.lateAnswers[1] = 1000;
  collector.vanishAfterAnswer = 1;
  LinkRig rig(collector);
  collector.port = &rig.port;
  TRecordList list = ListOf({"a", "b"});
  EXPECT_EQ(SendRecords(3, kBaud, list, rig.Sink()).rate, 0);
  EXPECT_EQ(std::vector<std::string>(rig.texts.end() - 2, rig.texts.end()),
            (std::vector<std::string>{"ERR: Błąd powtórzeń. Rekord nr: 2"_w1250, kFellSilent}));
  EXPECT_FALSE(rig.port.IsOpen());
}

TEST(LateAnswers, AnEqualRecordAfterLateCopiesIsStoredNotDropped) {
  // The same barcode twice in a row, both late: once the copy of r1 owed to
  // its NAK has come, the second r1 is a record, and so is each resend of it.
  InOrderCollector collector({"r1", "r1", "r2"});
  collector.lateAnswers[1] = 250;
  collector.lateAnswers[2] = 800;
  LinkRig rig(collector);
  TRecordList list;
  EXPECT_EQ(ReceiveRecords(3, kBaud, list, rig.Sink()).rate, kBaud);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"r1", "r1", "r2"}));
  // Every text answered: the second r1 answered the ACK, no copy.
  EXPECT_EQ(rig.Errors(), std::vector<std::string>{});
}

TEST(LateAnswers, ADamagedLateCopyDrawsNoNakOfItsOwn) {
  InOrderCollector collector({"r1", "r2"});
  collector.lateAnswers[1] = 250;
  collector.lateAnswers[2] = 800;
  collector.damaged.insert(1);  // the copy of r1
  LinkRig rig(collector);
  TRecordList list;
  EXPECT_EQ(ReceiveRecords(3, kBaud, list, rig.Sink()).rate, kBaud);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(CountOf(rig.port.Written(), "NAK\r"), 3);
}

TEST(LateAnswers, LatenessLearntOnceIsCappedForTheAnswersOwed) {
  // One answer 3 s late, the next three lost: the answers owed are awaited
  // at most one handshake window past their time, not 3 s each.
  InOrderCollector collector;
  collector.lateAnswers[1] = 3000;
  collector.lostAnswers = {2, 3, 4};
  LinkRig rig(collector);
  TRecordList list = ListOf({"a", "b"});
  SendRecords(3, kBaud, list, rig.Sink());
  const std::vector<std::uint64_t> frameA = WriteTimes(rig.port, "a");
  const std::vector<std::uint64_t> frameB = WriteTimes(rig.port, "b");
  ASSERT_FALSE(frameA.empty());
  ASSERT_FALSE(frameB.empty());
  EXPECT_LE(frameB.front() - frameA.front(), 3002u + 2359 + 797 + 100);
}

TEST(LateAnswers, TwoFramesHeardAsOneLineStretchNoWait) {
  // "a" is refused; its next sending loses its CR, so the collector hears it
  // and the one after as one line and refuses that once. The refusal after
  // the first is not counted, and the ACK that follows cannot be told to
  // answer the frame sent last or one sent a window earlier: it teaches no
  // lateness, and the answers owed are awaited one reply window, not two.
  InOrderCollector collector;
  collector.damaged.insert(0);
  collector.lostCrs.insert(2);  // METROL, "a", then "a" again
  LinkRig rig(collector);
  rig.list = ListOf({"a", "b"});
  EXPECT_EQ(rig.Send(kBaud), kBaud);
  EXPECT_EQ(collector.stored, (std::vector<std::string>{"a", "b"}));
  const std::vector<std::uint64_t> frameA = WriteTimes(rig.port, "a");
  const std::vector<std::uint64_t> frameB = WriteTimes(rig.port, "b");
  ASSERT_EQ(frameA.size(), 4u);
  ASSERT_EQ(frameB.size(), 1u);
  EXPECT_LE(frameB.front() - frameA.back(), 797u + 60);
}

TEST(NoisyLine, FullAndOverKeepTheirMeaningAmongOwedAnswers) {
  const std::string fa = BuildSendFrame("a");
  {
    // The ACK of "a" is late, so "a" goes again; FULL answers the copy: "a"
    // is stored, "b" can never be.
    Rig rig({"ACK\r", "", "ACK\rFULL\r"});
    for (const char* line : {"a", "b"}) rig.list.Add(line);
    EXPECT_EQ(rig.Send(), 0);
    EXPECT_EQ(rig.Sent(), "METROL\r" + fa + fa);
    EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%1", "ERR: Brak pamięci w kolektorze. Rekord nr: 2"_w1250}));
  }
  {
    // The same on the last record: everything is stored.
    Rig rig({"ACK\r", "", "ACK\rFULL\r"});
    rig.list.Add("a");
    EXPECT_EQ(rig.Send(), kBaud);
    EXPECT_EQ(rig.Sent(), "METROL\r" + fa + fa + "OVER\r");
    EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%1", "Transmisja OK. Wysłano 1 rekordów"_w1250}));
  }
  {
    // Record 1 answers the ACK late, OVER the NAK sent on the silence.
    Rig rig({"ACK\r", "", RxFrame("r1") + "OVER\r"});
    EXPECT_EQ(rig.Receive(), kBaud);
    EXPECT_EQ(rig.Sent(), "GETD\rACK\rNAK\rNAK\r");
    EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"r1"}));
    EXPECT_EQ(rig.texts.back(), "Transmisja OK. Odczytano 1 rekordów"_w1250);
  }
}

TEST(NoisyLine, ALoneCrAmongOwedAnswersIsNoFailingPort) {
  // The copy's ACK comes right after a lone CR: still counted to the copy.
  Rig rig({"ACK\r", "", "ACK\r\rACK\r", "NAK\r", "ACK\r"});
  for (const char* line : {"a", "b"}) rig.list.Add(line);
  EXPECT_EQ(rig.Send(), kBaud);
  EXPECT_EQ(rig.Sent(), "METROL\r" + Repeat(BuildSendFrame("a"), 2) + Repeat(BuildSendFrame("b"), 2) + "OVER\r");
  EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%1", kStoredTwice + "1", "%2",
                                                      "Transmisja OK. Wysłano 2 rekordów"_w1250}));
}

TEST(LateAnswers, LatenessCountsFromWhenTheCollectorTookTheTextUp) {
  // One at a time, 900 ms a reply: the frame sent again after a silence
  // waits its turn behind the first answer, so its lateness counts from
  // then, not from its sending; the answer still owed at the end (lost) is
  // awaited that long, no longer.
  InOrderCollector collector;
  collector.allLate = 900;
  collector.oneAtATime = true;
  collector.promptHandshake = true;
  collector.damaged.insert(0);
  collector.lostAnswers.insert(3);
  LinkRig rig(collector);
  TRecordList list = ListOf({"a", "b"});
  SendRecords(3, kBaud, list, rig.Sink());
  const std::vector<std::uint64_t> frameA = WriteTimes(rig.port, "a");
  const std::vector<std::uint64_t> frameB = WriteTimes(rig.port, "b");
  // a, a after its window, a after the NAK (to the first), a after its
  // window; the ACKs to the second and fourth come at 1806 and 2709 ms.
  ASSERT_EQ(frameA.size(), 4u);
  ASSERT_FALSE(frameB.empty());
  // The fourth's answer (lost) was due one lateness (903 ms, from when the
  // collector took each text up) after 2709, and is awaited a reply window
  // past that; counted from the sending, lateness would be 1009 ms.
  EXPECT_NEAR(static_cast<double>(frameB.front() - frameA.front()), 2709.0 + 903 + 797, 30.0);
}

namespace {

// The records a receive holds beyond the collector's, each of them at most
// once more than the collector sent it.
long HeldBeyond(const std::vector<std::string>& held, const std::vector<std::string>& sent) {
  long beyond = 0;
  for (const std::string& r : std::set<std::string>(held.begin(), held.end()))
    beyond += std::max<long>(0, std::count(held.begin(), held.end(), r) - std::count(sent.begin(), sent.end(), r));
  return beyond;
}

const std::string kPossibleCopy = "ERR: Możliwa kopia rekordu. Rekord nr: "_w1250;

}  // namespace

TEST(LateAnswers, ALineTakenBackCountsOnlyTheLinesDroppedBeforeIt) {
  // r1 comes after its window, so a NAK went; the copy that NAK draws comes
  // in the next step, after its ACK met silence and drew a NAK too. Nothing
  // follows it within the wait after a drop, so it is taken back as record
  // 2 (reported: it equals r1). It answered the step's ACK: r2 and its copy,
  // both late, answer the NAK and nothing else, and neither passes for
  // record 3.
  InOrderCollector collector(Numbered(3));
  collector.lateAnswers = {{1, 250}, {2, 800}, {3, 1500}};
  LinkRig rig(collector);
  EXPECT_EQ(rig.Receive(kBaud), kBaud);
  EXPECT_EQ(rig.list.Lines(), (std::vector<std::string>{"r1", "r1", "r2", "r3"}));
  EXPECT_EQ(rig.Errors(), std::vector<std::string>{kPossibleCopy + "2"});
  EXPECT_LE(HeldBeyond(rig.list.Lines(), Numbered(3)), static_cast<long>(rig.Errors().size()));
}

TEST(LateAnswers, AReportCoversOneCopyOwedNotTwo) {
  // Equal records; record 2 comes only after NAKs sent on silence, and the
  // copies they draw come too late to be awaited. Record 2 is reported, and
  // with two answers owed that report cannot stand for both copies: the
  // line taken back in the next step is reported too.
  const std::vector<std::string> records = {"r1", "r1", "r1"};
  InOrderCollector collector(records);
  collector.lateAnswers = {{1, 150}, {2, 800}, {3, 1500}, {5, 1500}};
  LinkRig rig(collector);
  EXPECT_EQ(rig.Receive(kBaud), kBaud);
  EXPECT_EQ(rig.Errors(), (std::vector<std::string>{kPossibleCopy + "2", kPossibleCopy + "3"}));
  EXPECT_LE(HeldBeyond(rig.list.Lines(), records), static_cast<long>(rig.Errors().size()));
}

TEST(LateAnswers, ALateCopyCutByACrDrawsNoNakOfItsOwn) {
  // As ADamagedLateCopyDrawsNoNakOfItsOwn, the copy of r1 broken in two by
  // a CR: the rest of it is skipped with the piece dropped, not read as a
  // line of its own.
  InOrderCollector collector({"r1", "r2"});
  collector.lateAnswers[1] = 250;
  collector.lateAnswers[2] = 800;
  collector.crInside.insert(1);  // the copy of r1
  LinkRig rig(collector);
  EXPECT_EQ(rig.Receive(kBaud), kBaud);
  EXPECT_EQ(rig.list.Lines(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(CountOf(rig.port.Written(), "NAK\r"), 3);
}

TEST(LateAnswers, OverWhileACopyIsOwedEndsTheReceiveAtOnce) {
  // r1 comes after its window; the copy its NAK draws is lost, and OVER
  // answers the next ACK while that copy is still owed. OVER is no copy:
  // the closing NAK goes as soon as it is read, not a drain and a window
  // later.
  InOrderCollector collector({"r1"});
  collector.lateAnswers[1] = 250;
  collector.lostAnswers.insert(2);
  LinkRig rig(collector);
  EXPECT_EQ(rig.Receive(kBaud), kBaud);
  EXPECT_EQ(rig.list.Lines(), std::vector<std::string>{"r1"});
  std::string toPc;
  std::vector<std::uint64_t> at;
  for (const WireByte& b : rig.port.Wire())
    if (b.toPc && !b.lost) {
      toPc += static_cast<char>(b.byte);
      at.push_back(b.atMs);
    }
  const std::size_t over = toPc.rfind("OVER\r");
  ASSERT_NE(over, std::string::npos);
  const std::vector<std::uint64_t> naks = WriteTimes(rig.port, "NAK");
  ASSERT_FALSE(naks.empty());
  EXPECT_GE(naks.back(), at[over]);
  EXPECT_LE(naks.back() - at[over], 5u);
}
