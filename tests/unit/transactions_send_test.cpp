// The send against a scripted collector: the replies to a frame, answers
// read together, a stop, a throwing sink or list, lists at their limits.
#include "link/transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/wire.h"
#include "polish/cp1250.h"
#include "support/sim_platform.h"
#include "unit/transactions_fixture.h"

TEST(SendRecords, OneRecordThenOver) {
  Rig rig({"ACK\r", "ACK\r"});
  rig.list.Add("abc");
  EXPECT_EQ(rig.Send(), kBaud);
  EXPECT_EQ(rig.Sent(), "METROL\r" "abc\x01\x26\r" "OVER\r");
  EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%1", "Transmisja OK. Wysłano 1 rekordów"_w1250}));
  EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"abc"}));
  // Nothing is read after "OVER\r".
  const auto log = rig.port.CallLog();
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"SetCommMask EV_TXEMPTY", "WriteFile OVER\\r @115200", "WaitCommEvent",
                                      "Close"}));
  // A frame's reply is read 1 ms after the frame went out.
  EXPECT_EQ(ReadDelaysAfter(rig.port, "abc"), (std::vector<std::uint64_t>{1}));
}

TEST(SendRecords, EmptyLineIsSentAsTheEmptyRecordAndNeedsItsOwnAck) {
  Rig rig({"ACK\r", "ACK\r", "ACK\r"});
  rig.list.Add("");
  rig.list.Add("x");
  EXPECT_EQ(rig.Send(), kBaud);
  EXPECT_EQ(rig.Sent(), "METROL\r" + std::string("\0\0\r", 3) + BuildSendFrame("x") + "OVER\r");
  EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%1", "%2", "Transmisja OK. Wysłano 2 rekordów"_w1250}));
}

TEST(SendRecords, EmptyListClosesAfterTheHandshake) {
  Rig rig({"ACK\r"});
  EXPECT_EQ(rig.Send(), 0);
  EXPECT_EQ(rig.Sent(), "METROL\r");
  EXPECT_EQ(rig.Reported(), std::vector<std::string>{});
  EXPECT_FALSE(rig.port.IsOpen());
}

TEST(SendRecords, RepliesToAFrame) {
  const std::vector<std::string> abcd = {"a", "b", "c", "d"};
  const std::string fa = BuildSendFrame("a"), fb = BuildSendFrame("b"), fc = BuildSendFrame("c"),
                    fd = BuildSendFrame("d");
  // Replies that are neither "ACK" nor "FULL", silence among them.
  auto failures = [](int count) {
    const std::string kinds[] = {"", "NAK\r", "ACKX\r", "ack\r", "FUL\r", "\r"};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(kinds[i % 6]);
    return out;
  };
  const std::string ok4 = "Transmisja OK. Wysłano 4 rekordów"_w1250;
  // Silence or a garbled reply hides whether the frame was stored.
  auto mayBeTwice = [](int record, int copies = 1) {
    return "ERR: Kolektor mógł zapisać rekord dwukrotnie"_w1250 +
           (copies > 1 ? " (do " + std::to_string(copies) + " dodatkowych kopii)" : std::string()) +
           ". Rekord nr: " + std::to_string(record);
  };
  // Each silence or garbled reply was one chance to store the record: all
  // the kinds of failures() but the NAK.
  auto mayHold = [](int record, int times) {
    return "INFO: Rekord mógł już zostać zapisany w kolektorze (do "_w1250 + std::to_string(times) +
           " razy). Rekord nr: " + std::to_string(record);
  };
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    int result;
    std::string sent;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"all accepted", {"ACK\r", "ACK\r", "ACK\r", "ACK\r", "ACK\r"}, kBaud,
       "METROL\r" + fa + fb + fc + fd + "OVER\r", Texts({Progress(1, 4), {ok4}})},
      {"FULL on the third record", {"ACK\r", "ACK\r", "ACK\r", "FULL\r"}, 0, "METROL\r" + fa + fb + fc,
       Texts({Progress(1, 3), {"ERR: Brak pamięci w kolektorze. Rekord nr: 3"_w1250}})},
      {"FULL after failures of the second record", {"ACK\r", "ACK\r", "", "ACKX\r", "FULL\r"}, 0,
       "METROL\r" + fa + fb + fb + fb, Texts({Progress(1, 2), {"ERR: Brak pamięci w kolektorze. Rekord nr: 2"_w1250}})},
      {"ACK with a fourth character is a failure", {"ACK\r", "ACKX\r", "ACK\r", "ACK\r", "ACK\r", "ACK\r"}, kBaud,
       "METROL\r" + fa + fa + fb + fc + fd + "OVER\r", Texts({{"%1", mayBeTwice(1)}, Progress(2, 4), {ok4}})},
      {"NAKs alone say the frame was not stored", {"ACK\r", "NAK\r", "NAK\r", "ACK\r", "ACK\r", "ACK\r", "ACK\r"},
       kBaud, "METROL\r" + fa + fa + fa + fb + fc + fd + "OVER\r", Texts({Progress(1, 4), {ok4}})},
      {"99 failures then ACK, twice: each record counts from 0",
       Texts({{"ACK\r"}, failures(99), {"ACK\r"}, failures(99), {"ACK\r", "ACK\r", "ACK\r"}}), kBaud,
       "METROL\r" + Repeat(fa, 100) + Repeat(fb, 100) + fc + fd + "OVER\r",
       Texts({{"%1", mayBeTwice(1, 82), "%2", mayBeTwice(2, 82)}, Progress(3, 4), {ok4}})},
      {"100 failures of the first record", Texts({{"ACK\r"}, failures(100)}), 0, "METROL\r" + Repeat(fa, 100),
       {"%1", "ERR: Błąd powtórzeń. Rekord nr: 1"_w1250, mayHold(1, 83)}},
      {"100 failures of the third record", Texts({{"ACK\r", "ACK\r", "ACK\r"}, failures(100)}), 0,
       "METROL\r" + fa + fb + Repeat(fc, 100),
       Texts({Progress(1, 3), {"ERR: Błąd powtórzeń. Rekord nr: 3"_w1250, mayHold(3, 83)}})},
      {"100 silences: the collector stopped answering", Texts({{"ACK\r", "ACK\r"}, std::vector<std::string>(100, "")}),
       0, "METROL\r" + fa + Repeat(fb, 100),
       Texts({Progress(1, 2), {"ERR: Błąd powtórzeń. Rekord nr: 2"_w1250, mayHold(2, 100), kFellSilent}})},
  };
  for (const Case& c : cases) {
    Rig rig(c.replies);
    for (const std::string& line : abcd) rig.list.Add(line);
    EXPECT_EQ(rig.Send(), c.result) << c.name;
    EXPECT_EQ(rig.Sent(), c.sent) << c.name;
    EXPECT_EQ(rig.Reported(), c.reported) << c.name;
    EXPECT_TRUE(rig.peer.Finished()) << c.name;
    EXPECT_FALSE(rig.port.IsOpen()) << c.name;
    EXPECT_EQ(Lines(rig.list), abcd) << c.name;
  }
}

TEST(SendRecords, AnswersReadTogetherWithOneReply) {
  const std::string fa = BuildSendFrame("a");
  const std::string ok1 = "Transmisja OK. Wysłano 1 rekordów"_w1250;
  const std::string mayBeTwice = "ERR: Kolektor mógł zapisać rekord dwukrotnie. Rekord nr: 1"_w1250;
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::vector<std::string> records;
    int result;
    std::string sent;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      // The lines after a garbled reply are read ahead and then read in turn.
      {"garbled, then NAK and ACK in one burst", {"ACK\r", "A#K\rNAK\rACK\r"}, {"a"}, kBaud,
       "METROL\r" + fa + fa + "OVER\r", {"%1", mayBeTwice, ok1}},
      {"FULL right after a NAK", {"ACK\r", "NAK\rFULL\r"}, {"a", "b"}, 0, "METROL\r" + fa,
       {"%1", "ERR: Brak pamięci w kolektorze. Rekord nr: 1"_w1250}},
      // The late NAK owed to the second refusal hides no copy.
      {"a refusal owed comes late", {"ACK\r", "NAK\r", "NAK\r", "ACK\rNAK\r"}, {"a"}, kBaud,
       "METROL\r" + fa + fa + fa + "OVER\r", {"%1", ok1}},
      // An ACK split by a damaged byte right after a NAK: the frame may be
      // stored, the pieces are one answer.
      {"a garbled reply right after a NAK", {"ACK\r", "NAK\r\rC\rK\r", "ACK\r"}, {"a"}, kBaud,
       "METROL\r" + fa + fa + "OVER\r", {"%1", mayBeTwice, ok1}},
      // The ACK of the frame sent again, behind a late NAK, with its CR
      // damaged: the reply, as it would be read alone.
      {"an ACK whose CR was damaged right after a NAK", {"ACK\r", "NAK\rACK\n"}, {"a"}, kBaud,
       "METROL\r" + fa + "OVER\r", {"%1", ok1}},
      // An ACK more than frames sent: the frame was heard twice.
      {"two ACKs after one NAK", {"ACK\r", "NAK\rACK\rACK\r"}, {"a"}, kBaud, "METROL\r" + fa + "OVER\r",
       {"%1", mayBeTwice, ok1}},
      // A lone CR behind a NAK answers nothing and hides nothing.
      {"a lone CR right after a NAK", {"ACK\r", "NAK\r\r", "ACK\r"}, {"a"}, kBaud, "METROL\r" + fa + fa + "OVER\r",
       {"%1", ok1}},
      // Every ACK beyond the frame sent is one more copy, however many wait.
      {"four ACKs to one frame", {"ACK\r", "ACK\rACK\rACK\rACK\r", "ACK\r"}, {"a", "b"}, kBaud,
       "METROL\r" + fa + BuildSendFrame("b") + "OVER\r",
       {"%1", "ERR: Kolektor mógł zapisać rekord dwukrotnie (do 3 dodatkowych kopii). Rekord nr: 1"_w1250, "%2",
        "Transmisja OK. Wysłano 2 rekordów"_w1250}},
  };
  for (const Case& c : cases) {
    Rig rig(c.replies);
    for (const std::string& line : c.records) rig.list.Add(line);
    EXPECT_EQ(rig.Send(), c.result) << c.name;
    EXPECT_EQ(rig.Sent(), c.sent) << c.name;
    EXPECT_EQ(rig.Reported(), c.reported) << c.name;
  }
}

TEST(SendRecords, FullAmongOwedAnswersEndsTheSendAtOnce) {
  // Two answers owed when FULL comes: nothing more is awaited.
  Rig rig({"ACK\r", "", "", "ACK\rFULL\r"});
  for (const char* line : {"a", "b"}) rig.list.Add(line);
  EXPECT_EQ(rig.Send(), 0);
  EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%1", "ERR: Brak pamięci w kolektorze. Rekord nr: 2"_w1250}));
  std::uint64_t fullAt = 0, closedAt = 0;
  int frames = 0;
  for (const SimCallRecord& c : rig.port.Calls()) {
    if (c.call == SimCall::WriteFile && c.text.rfind("WriteFile a", 0) == 0 && ++frames == 3) fullAt = c.atMs + 2;
    if (c.call == SimCall::Close) closedAt = c.atMs;
  }
  ASSERT_GT(fullAt, 0u);
  EXPECT_LE(closedAt - fullAt, 30u);
}

TEST(SendRecords, ARecordRefusedTwiceWaitsAtMostOneMoreReplyWindow) {
  // The answer owed to the second refusal never comes: awaited until its
  // deadline, not a whole window past it.
  Rig rig({"ACK\r", "NAK\r", "NAK\r", "ACK\r", "ACK\r"});
  for (const char* line : {"a", "b"}) rig.list.Add(line);
  std::uint64_t ackAt = 0, bAt = 0;
  EXPECT_EQ(rig.Send(), kBaud);
  const auto& calls = rig.port.Calls();
  int frames = 0;
  for (const SimCallRecord& c : calls) {
    if (c.call != SimCall::WriteFile) continue;
    if (c.text.rfind("WriteFile a", 0) == 0 && ++frames == 3) ackAt = c.atMs + 2;
    if (c.text.rfind("WriteFile b", 0) == 0) bAt = c.atMs;
  }
  ASSERT_GT(ackAt, 0u);
  ASSERT_GT(bAt, ackAt);
  EXPECT_LE(bAt - ackAt, 797u + 60);
}

// A stopped send says where to go on from: after the last record the
// collector confirmed; a frame that went unanswered may be stored already.
TEST(SendRecords, StopSetInTheMiddleSendsNoOverAndSaysWhereToStartAgain) {
  Rig rig({}, "ACK\r");
  for (const char* line : {"a", "b", "c"}) rig.list.Add(line);
  rig.onText = [](const std::string& text) {
    if (text == "%2") StopRequested = true;
  };
  EXPECT_EQ(rig.Send(), 0);
  EXPECT_EQ(rig.Sent(), "METROL\r" + BuildSendFrame("a") + BuildSendFrame("b"));
  EXPECT_EQ(rig.Reported(),
            (std::vector<std::string>{"%1", "%2",
                                      "INFO: Ostatni rekord potwierdzony przez kolektor: nr 1; wyślij ponownie od "
                                      "rekordu nr 2 (sprawdź, czy kolektor go już nie zapisał)"_w1250}));
  EXPECT_FALSE(rig.port.IsOpen());

  // Stopped once record 2's ACK is in (while its first go's answer is
  // still awaited): 3 is next, and nothing of it went.
  Rig acked({"ACK\r", "ACK\r", "", "ACK\r"});
  for (const char* line : {"a", "b", "c"}) acked.list.Add(line);
  acked.sim.onDispatch = [&acked] {
    if (acked.peer.Finished() && acked.port.PendingToPc() == 0) StopRequested = true;
  };
  EXPECT_EQ(acked.Send(), 0);
  EXPECT_EQ(acked.Sent(), "METROL\r" + BuildSendFrame("a") + BuildSendFrame("b") + BuildSendFrame("b"));
  EXPECT_EQ(acked.Reported().back(),
            "INFO: Ostatni rekord potwierdzony przez kolektor: nr 2; wyślij ponownie od rekordu nr 3"_w1250);
}

TEST(SendRecords, ThrowingSinkOrListClosesThePortAndReachesTheCaller) {
  {
    Rig rig({}, "ACK\r");
    for (const char* line : {"a", "b"}) rig.list.Add(line);
    rig.onText = [](const std::string& text) {
      if (text == "%2") throw std::runtime_error("sink");
    };
    EXPECT_THROW(rig.Send(), std::runtime_error);
    EXPECT_FALSE(rig.port.IsOpen());
    EXPECT_EQ(rig.Sent(), "METROL\r" + BuildSendFrame("a"));
  }
  {
    // A handler that empties the list inside a wait: the list refuses the
    // line that is no longer there.
    Rig rig({}, "ACK\r");
    for (const char* line : {"a", "b"}) rig.list.Add(line);
    rig.onText = [&rig](const std::string& text) {
      if (text == "%2") rig.list.Clear();
    };
    EXPECT_THROW(rig.Send(), std::out_of_range);
    EXPECT_FALSE(rig.port.IsOpen());
    EXPECT_EQ(rig.port.CallLog().back(), "Close");
  }
}

TEST(SendRecords, ListsAtTheirLimits) {
  const std::string tooLong2 = "ERR: Za długi rekord (długość 254, najwyżej 253). Rekord nr: 2"_w1250;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> refusal;  // empty: sent
  };
  const Case cases[] = {
      {"253 bytes", {"a", std::string(253, 'x')}, {}},
      {"254 bytes", {"a", std::string(254, 'x'), "b"}, {tooLong2}},
      {"300 bytes", {std::string(300, '\xB9')},
       {"ERR: Za długi rekord (długość 300, najwyżej 253). Rekord nr: 1"_w1250}},
  };
  for (const Case& c : cases) {
    Rig rig({}, "ACK\r");
    for (const std::string& line : c.lines) rig.list.Add(line);
    const int result = rig.Send();
    if (c.refusal.empty()) {
      EXPECT_EQ(result, kBaud) << c.name;
      std::string frames;
      for (const std::string& line : c.lines) frames += BuildSendFrame(line);
      EXPECT_EQ(rig.Sent(), "METROL\r" + frames + "OVER\r") << c.name;
      // The longest frame goes out in one write of 256 bytes.
      const std::string longest = "WriteFile " + EscapeBytes(BuildSendFrame(c.lines.back())) + " @115200";
      const auto log = rig.port.CallLog(false);
      EXPECT_EQ(std::count(log.begin(), log.end(), longest), 1) << c.name;
    } else {
      EXPECT_EQ(result, 0) << c.name;
      EXPECT_EQ(rig.texts, c.refusal) << c.name;
      EXPECT_EQ(rig.port.Opens(), 0) << c.name;
      EXPECT_TRUE(rig.sim.OpenedNames().empty()) << c.name;
      EXPECT_EQ(rig.port.Written(), "") << c.name;
    }
  }
}

TEST(SendRecords, ListOf65536LinesIsSentWholeAndOneMoreIsRefused) {
  Rig rig({}, "ACK\r");
  rig.port.RecordCalls(false);  // the wire is all this test looks at
  std::string frames;
  for (int i = 0; i < 65536; ++i) {
    rig.list.Add(std::to_string(i));
    frames += BuildSendFrame(std::to_string(i));
  }
  EXPECT_EQ(rig.Send(), kBaud);
  EXPECT_EQ(rig.Sent(), "METROL\r" + frames + "OVER\r");
  EXPECT_EQ(rig.Reported(), Texts({Progress(1, 65536), {"Transmisja OK. Wysłano 65536 rekordów"_w1250}}));

  Rig more({}, "ACK\r");
  for (int i = 0; i < 65537; ++i) more.list.Add("x");
  EXPECT_EQ(more.Send(), 0);
  EXPECT_EQ(more.texts, (std::vector<std::string>{"ERR: Za dużo rekordów: 65537 (najwyżej 65536)"_w1250}));
  EXPECT_EQ(more.port.Opens(), 0);
  EXPECT_EQ(more.port.Written(), "");
}
