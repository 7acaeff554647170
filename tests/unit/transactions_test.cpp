// What the receive and the send share: the handshake and its windows, a stop
// before it, a port that cannot be opened or whose device goes away.
#include "link/transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "link/wire.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"
#include "support/sim_platform.h"
#include "unit/late_answers_fixture.h"
#include "unit/transactions_fixture.h"

namespace {

const std::string kNotReady = "ERR: Kolektor nie jest gotów: "_w1250;

}  // namespace

TEST(Transactions, HandshakeWordsAttemptsAndWaits) {
  const std::string frameX = BuildSendFrame("x");
  struct Case {
    bool send;
    std::int32_t metrologic;
    std::vector<std::string> replies;
    int result;
    std::string sent;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {false, 0, {"", "ACK\r", "OVER\r"}, kBaud, "GETD\rGETD\rACK\rNAK\r",
       {"%0", "Transmisja OK. Odczytano 0 rekordów"_w1250}},
      {false, 0, {"", ""}, 0, "GETD\rGETD\r", {kNotReady + "\"\""}},
      // Only the first three characters of a longer reply are read.
      {false, 1, {"NO\r", "BUSY\r"}, 0, "READ\rREAD\r", {kNotReady + "\"BUS\""}},
      {false, 1, {"ACK\r", "OVER\r"}, kBaud, "READ\rACK\rNAK\r", {"%0", "Transmisja OK. Odczytano 0 rekordów"_w1250}},
      {false, 2, {"ACK\r", "OVER\r"}, kBaud, "GETD\rACK\rNAK\r", {"%0", "Transmisja OK. Odczytano 0 rekordów"_w1250}},
      {true, 0, {"NAK\r", "ACK\r", "ACK\r"}, kBaud, "METROL\rMETROL\r" + frameX + "OVER\r",
       {"%1", "Transmisja OK. Wysłano 1 rekordów"_w1250}},
      {true, 0, {"", ""}, 0, "METROL\rMETROL\r", {kNotReady + "\"\""}},
      {true, 1, {"ack\r", "BUSY\r"}, 0, "CIPHER\rCIPHER\r", {kNotReady + "\"BUS\""}},
      {true, 1, {"ACK\r", "ACK\r"}, kBaud, "CIPHER\r" + frameX + "OVER\r",
       {"%1", "Transmisja OK. Wysłano 1 rekordów"_w1250}},
      {true, -1, {"ACK\r", "ACK\r"}, kBaud, "METROL\r" + frameX + "OVER\r",
       {"%1", "Transmisja OK. Wysłano 1 rekordów"_w1250}},
  };
  for (const Case& c : cases) {
    const std::string name = EscapeBytes(c.sent);
    Rig rig(c.replies);
    RunSettings.MetrologicMode = c.metrologic;
    if (c.send) rig.list.Add("x");
    EXPECT_EQ(c.send ? rig.Send() : rig.Receive(), c.result) << name;
    EXPECT_EQ(rig.Sent(), c.sent) << name;
    EXPECT_EQ(rig.Reported(), c.reported) << name;
    EXPECT_TRUE(rig.peer.Finished()) << name;
    EXPECT_FALSE(rig.port.IsOpen()) << name;
    // The receive lets the collector settle 15 ms before reading its
    // reply; the send reads at once.
    const std::string word = c.sent.substr(0, c.sent.find('\r'));
    const std::uint64_t wait = c.send ? 0 : 15;
    for (std::uint64_t delay : ReadDelaysAfter(rig.port, word)) EXPECT_EQ(delay, wait) << name;
  }
}

TEST(Transactions, OnWindowsClockTheWindowsAreTheirPollCounts) {
  // A counter in 15.625 ms steps: every empty poll lasts a step, and a
  // window is exactly its idle limit + 1 polls, as it always was there.
  auto emptyReads = [](const Rig& rig) {
    const auto log = rig.port.CallLog();
    return std::count(log.begin(), log.end(), "ReadFile 1 -> none");
  };
  for (const bool send : {false, true}) {
    Rig rig({"", ""});
    rig.sim.SetTickStepUs(15625);
    rig.list.Add("x");
    EXPECT_EQ(send ? rig.Send() : rig.Receive(), 0) << send;
    // And the pause awaited after the first, in case more of it comes.
    EXPECT_EQ(emptyReads(rig), 2 * 151 + 3) << send;
  }
  // A record that never comes: 11 empty polls before each NAK, 151 after
  // each of the three request words sent again.
  Rig rig({"ACK\r"});
  rig.sim.SetTickStepUs(15625);
  EXPECT_EQ(rig.Receive(), 0);
  EXPECT_EQ(rig.Sent(), "GETD\rACK\rNAK\rGETD\rGETD\rNAK\rGETD\r" + Repeat("NAK\r", 95));
  EXPECT_EQ(emptyReads(rig), 97 * 11 + 3 * 151);
}

TEST(Transactions, StopRequestedBeforeTheHandshakeEndsAfterTheOpening) {
  for (bool send : {false, true}) {
    Rig rig({"ACK\r", "ACK\r"});
    rig.list.Add("x");
    StopRequested = true;
    EXPECT_EQ(send ? rig.Send() : rig.Receive(), 0) << send;
    EXPECT_EQ(rig.Sent(), "") << send;
    // A send says nothing went: from the first record.
    EXPECT_EQ(rig.Reported(),
              send ? std::vector<std::string>{"INFO: Kolektor nie potwierdził żadnego rekordu; wyślij ponownie od "
                                              "rekordu nr 1"_w1250}
                   : std::vector<std::string>{})
        << send;
    EXPECT_FALSE(rig.port.IsOpen()) << send;
  }
}

TEST(Transactions, PortThatCannotBeOpenedEndsWithTheOpeningsText) {
  for (bool send : {false, true}) {
    Rig rig({"ACK\r"});
    rig.list.Add("x");
    EXPECT_EQ(send ? SendRecords(4, kBaud, rig.list, rig.Sink()).rate
                   : ReceiveRecords(4, kBaud, rig.list, rig.Sink()).rate,
              0)
        << send;
    EXPECT_EQ(rig.texts, (std::vector<std::string>{"ERR: Błąd otwarcia portu."_w1250,
                                                   "INFO: COM4: nie ma takiego urządzenia"_w1250}))
        << send;
    EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"x"})) << send;
  }
}

// A port whose device went away is said once, by the transfer that failed,
// as its last text and with the port closed; one that went through, or
// failed on a port that kept working, says nothing of it.
TEST(Transactions, APortGoneIsSaidOnceWhenTheTransferFails) {
  const std::string gone = "INFO: COM3 = /dev/ttyUSB0: urządzenie zostało odłączone"_w1250;
  struct Case {
    bool send;
    bool faulted;
    std::vector<std::string> replies;
    int result;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {false, true, {"", ""}, 0, {kNotReady + "\"\"", gone}},
      {true, true, {"", ""}, 0, {kNotReady + "\"\"", gone}},
      {false, false, {"", ""}, 0, {kNotReady + "\"\""}},
      {true, false, {"", ""}, 0, {kNotReady + "\"\""}},
      {false, true, {"ACK\r", "OVER\r"}, kBaud, {"%0", "Transmisja OK. Odczytano 0 rekordów"_w1250}},
      {true, true, {"ACK\r", "ACK\r"}, kBaud, {"%1", "Transmisja OK. Wysłano 1 rekordów"_w1250}},
  };
  for (const Case& c : cases) {
    Rig rig(c.replies);
    if (c.faulted) rig.sim.SetPortFault({"/dev/ttyUSB0", "urządzenie zostało odłączone"_w1250});
    if (c.send) rig.list.Add("x");
    bool openWhenSaid = false;
    rig.onText = [&](const std::string& text) {
      if (text == gone) openWhenSaid = rig.port.IsOpen();
    };
    EXPECT_EQ(c.send ? rig.Send() : rig.Receive(), c.result) << c.send << c.faulted;
    EXPECT_EQ(rig.Reported(), c.reported) << c.send << c.faulted;
    EXPECT_FALSE(openWhenSaid) << c.send;
  }
}

TEST(Transactions, ALoneCrStartingTheFirstReplyAnswersTheFirstWord) {
  // The first reply is a lone CR and the rest of a damaged answer: that was
  // the first request word's answer, so none is owed once the second is
  // answered, and record 1 goes at once, not a handshake window later.
  for (const bool send : {false, true}) {
    Rig rig(send ? std::vector<std::string>{"\rXK\r", "ACK\r", "ACK\r"}
                 : std::vector<std::string>{"\rXK\r", "ACK\r", RxFrame("r1"), "OVER\r"});
    if (send) rig.list.Add("x");
    EXPECT_EQ(send ? rig.Send() : rig.Receive(), kBaud) << send;
    const std::string word = send ? "METROL" : "GETD";
    const std::vector<std::uint64_t> words = WriteTimes(rig.port, word);
    const std::vector<std::uint64_t> next = WriteTimes(rig.port, send ? "x" : "ACK\\r");
    ASSERT_EQ(words.size(), 2u) << send;
    ASSERT_FALSE(next.empty()) << send;
    const std::uint64_t ackAt = words[1] + 2;
    EXPECT_LE(next.front() - ackAt, 20u) << send;
  }
}

namespace {

const char* EndName(TransferEnd end) {
  switch (end) {
    case TransferEnd::Done: return "Done";
    case TransferEnd::DonePossibleCopy: return "DonePossibleCopy";
    case TransferEnd::CollectorNotReady: return "CollectorNotReady";
    case TransferEnd::PortFault: return "PortFault";
    case TransferEnd::ListRefused: return "ListRefused";
    case TransferEnd::FailedFromSilence: return "FailedFromSilence";
    case TransferEnd::FailedFromRefusals: return "FailedFromRefusals";
    case TransferEnd::Stopped: return "Stopped";
    case TransferEnd::EmptyList: return "EmptyList";
  }
  return "?";
}

}  // namespace

// How each transfer ended comes back as a value beside its texts.
TEST(Transactions, EachEndIsReturnedWithTheRate) {
  const std::string bad = "bad\r";
  struct Case {
    const char* name;
    bool send;
    std::vector<std::string> replies;
    std::vector<std::string> records;  // sent, for a send
    std::function<void(Rig&)> before;
    TransferEnd end;
    bool setupRefused = false;
  };
  const auto none = [](Rig&) {};
  const auto stateUnread = [](Rig& rig) { rig.port.Fail(SimCall::GetCommState); };
  const Case cases[] = {
      {"receive", false, {"ACK\r", RxFrame("a"), "OVER\r"}, {}, none, TransferEnd::Done},
      {"send", true, {"ACK\r", "ACK\r"}, {"a"}, none, TransferEnd::Done},
      // The second r1 came after a NAK sent on silence, its answer owed.
      {"receive, a possible copy", false, {"ACK\r", RxFrame("r1"), "", RxFrame("r1"), "OVER\r"}, {}, none,
       TransferEnd::DonePossibleCopy},
      {"send, a possible copy", true, {"ACK\r", "ACKX\r", "ACK\r"}, {"a"}, none, TransferEnd::DonePossibleCopy},
      {"receive, not ready", false, {"", ""}, {}, none, TransferEnd::CollectorNotReady},
      {"send, not ready", true, {"", ""}, {"a"}, none, TransferEnd::CollectorNotReady},
      {"receive, the port's state unread, done", false, {"ACK\r", "OVER\r"}, {}, stateUnread, TransferEnd::Done,
       true},
      {"send, the port's state unread, not ready", true, {"", ""}, {"a"}, stateUnread, TransferEnd::PortFault, true},
      {"receive, no port", false, {}, {}, [](Rig& rig) { rig.port.Fail(SimCall::Open); }, TransferEnd::PortFault},
      {"send, a record too long", true, {"ACK\r"}, {std::string(254, 'x')}, none, TransferEnd::ListRefused},
      {"receive, silence", false, Texts({{"ACK\r", RxFrame("r1")}, std::vector<std::string>(100, "")}), {}, none,
       TransferEnd::FailedFromSilence},
      {"send, silence", true, Texts({{"ACK\r"}, std::vector<std::string>(100, "")}), {"a"}, none,
       TransferEnd::FailedFromSilence},
      {"receive, bad frames", false, Texts({{"ACK\r"}, std::vector<std::string>(101, bad)}), {}, none,
       TransferEnd::FailedFromRefusals},
      {"send, refused", true, Texts({{"ACK\r"}, std::vector<std::string>(100, "NAK\r")}), {"a"}, none,
       TransferEnd::FailedFromRefusals},
      {"send, full", true, {"ACK\r", "FULL\r"}, {"a"}, none, TransferEnd::FailedFromRefusals},
      {"receive, stopped", false, {"ACK\r"}, {}, [](Rig&) { StopRequested = true; }, TransferEnd::Stopped},
      {"send, stopped", true, {"ACK\r"}, {"a"}, [](Rig&) { StopRequested = true; }, TransferEnd::Stopped},
      {"send, no record", true, {"ACK\r"}, {}, none, TransferEnd::EmptyList},
  };
  for (const Case& c : cases) {
    Rig rig(c.replies);
    for (const std::string& r : c.records) rig.list.Add(r);
    c.before(rig);
    const int rate = c.send ? rig.Send() : rig.Receive();
    const bool done = c.end == TransferEnd::Done || c.end == TransferEnd::DonePossibleCopy;
    EXPECT_EQ(rate, done ? kBaud : 0) << c.name;
    EXPECT_STREQ(EndName(rig.last.end), EndName(c.end)) << c.name;
    EXPECT_EQ(rig.last.setupRefused, c.setupRefused) << c.name;
    // A possible copy is said beside its value.
    const bool copySaid = std::any_of(rig.texts.begin(), rig.texts.end(), [](const std::string& t) {
      return t.starts_with("ERR: Możliwa kopia"_w1250) || t.starts_with("ERR: Kolektor mógł"_w1250);
    });
    EXPECT_EQ(copySaid, c.end == TransferEnd::DonePossibleCopy) << c.name;
  }
}
