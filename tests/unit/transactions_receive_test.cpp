// The receive against a scripted collector: what is stored, the failures of
// a record and their limit, a stop and a throwing sink on the way.
#include "link/transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/wire.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"
#include "support/sim_platform.h"
#include "unit/transactions_fixture.h"

TEST(ReceiveRecords, ThreeFramesThenOverAppendAfterWhatTheListHeld) {
  // Lead 'L' (76) and "12" (49, 50) sum to 175: low 175, high 0.
  Rig rig({"ACK\r", std::string("L12\xAF\x00\r", 6), RxFrame("34"), RxFrame("56"), "OVER\r"});
  rig.list.Add("old1");
  rig.list.Add("old2");

  EXPECT_EQ(rig.Receive(), kBaud);
  EXPECT_EQ(rig.Sent(), "GETD\rACK\rACK\rACK\rACK\rNAK\r");
  EXPECT_EQ(rig.Reported(), Texts({Progress(0, 3), {"Transmisja OK. Odczytano 3 rekordów"_w1250}}));
  EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"old1", "old2", "12", "34", "56"}));
  EXPECT_TRUE(rig.peer.Finished());
  EXPECT_FALSE(rig.port.IsOpen());
  EXPECT_EQ(rig.port.CallLog().back(), "Close");
  // The next record is asked for 1 ms after the last one has come in.
  const auto& calls = rig.port.Calls();
  int asks = 0;
  for (auto it = calls.begin(); it != calls.end(); ++it) {
    if (it->text != "WriteFile ACK\\r @115200" || asks++ == 0) continue;
    const auto cr = std::find_if(std::make_reverse_iterator(it), calls.rend(),
                                 [](const SimCallRecord& c) { return c.call == SimCall::ReadFile; });
    ASSERT_NE(cr, calls.rend());
    EXPECT_EQ(cr->text, "ReadFile 1 -> 0x0D");
    EXPECT_EQ(it->atMs - cr->atMs, 1u);
  }
  EXPECT_EQ(asks, 4);
}

TEST(ReceiveRecords, OverAtOnceStoresNothingAndSucceeds) {
  Rig rig({"ACK\r", "OVER\r"});
  rig.list.Add("keep");
  EXPECT_EQ(rig.Receive(), kBaud);
  EXPECT_EQ(rig.Sent(), "GETD\rACK\rNAK\r");
  EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%0", "Transmisja OK. Odczytano 0 rekordów"_w1250}));
  EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"keep"}));
}

TEST(ReceiveRecords, FirstFieldCutThenPrefixAndSuffix) {
  struct Case {
    std::int32_t firstFieldOnly;
    std::string prefix, suffix, frame, stored;
  };
  const Case cases[] = {
      {1, "", "", RxFrame("12,34,56"), "12"},
      {1, "A", "Z", RxFrame(",34"), "AZ"},
      {1, "", "", RxFrame("123"), "123"},
      {0, "", "", RxFrame("12,34,56"), "12,34,56"},
      {2, "", "", RxFrame("12,34,56"), "12,34,56"},
      {0, "A", "Z", RxFrame("123"), "A123Z"},
      // The cut is made before the prefix and suffix go on.
      {1, "A,", ",Z", RxFrame("12,34"), "A,12,Z"},
      // Two zero bytes: lead 0, no record, sum 0.
      {1, "P", "S", std::string("\0\0\r", 3), "PS"},
      // Record bytes pass unchanged; the lead byte never reaches the list.
      {0, "", "", RxFrame(std::string("\0\n\xB9", 3), '\xFF'), std::string("\0\n\xB9", 3)},
  };
  for (const Case& c : cases) {
    Rig rig({"ACK\r", c.frame, "OVER\r"});
    RunSettings.FirstFieldOnly = c.firstFieldOnly;
    RunSettings.Prefix = c.prefix;
    RunSettings.Suffix = c.suffix;
    EXPECT_EQ(rig.Receive(), kBaud) << EscapeBytes(c.frame);
    EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{c.stored})) << EscapeBytes(c.frame);
    EXPECT_EQ(rig.Sent(), "GETD\rACK\rACK\rNAK\r") << EscapeBytes(c.frame);
  }
}

TEST(ReceiveRecords, SettingsAreReadAsEachRecordIsStored) {
  Rig rig({"ACK\r", RxFrame("a,b"), RxFrame("c,d"), "OVER\r"});
  rig.onText = [](const std::string& text) {
    if (text != "%1") return;  // the second record is being read
    RunSettings.FirstFieldOnly = 1;
    RunSettings.Prefix = "P";
  };
  EXPECT_EQ(rig.Receive(), kBaud);
  EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"a,b", "Pc"}));
}

TEST(ReceiveRecords, FailuresOfARecordAndTheirLimit) {
  const std::string bad = "bad\r";  // fails the frame test
  const std::string silence;        // an empty line after a reply window
  auto script = [](std::initializer_list<std::vector<std::string>> parts) { return Texts(parts); };
  const std::string limitOn1 = "ERR: Błąd powtórzeń. Rekord nr: 1"_w1250;
  const std::string kAskedAgain = "GETD\rACK\rNAK\rGETD\rGETD\rNAK\rGETD\r";
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    int result;
    std::string sent;
    std::vector<std::string> reported;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      // Bad frames for the first record, silence for the second: a NAK met
      // by silence was not heard, so no copy of r1 is owed when r2 comes.
      {"99 failures, then a valid frame, twice: each record counts from 0",
       script({{"ACK\r"}, std::vector<std::string>(99, bad), {RxFrame("r1")}, std::vector<std::string>(99, silence),
               {RxFrame("r2"), "OVER\r"}}),
       kBaud,
       "GETD\rACK\r" + Repeat("NAK\r", 99) + "ACK\r" + Repeat("NAK\r", 99) + "ACK\rNAK\r",
       Texts({Progress(0, 0, 100), Progress(1, 1, 100), {"%2", "Transmisja OK. Odczytano 2 rekordów"_w1250}}),
       {"r1", "r2"}},
      // Nothing since the handshake: the request word goes again after the
      // second, third and fifth silence, each awaited a handshake window.
      {"the hundredth failure an empty line: ends in its own pass",
       script({{"ACK\r"}, std::vector<std::string>(100, silence)}), 0, kAskedAgain + Repeat("NAK\r", 95),
       Texts({Progress(0, 0, 99), {limitOn1, kFellSilent}}), {}},
      {"the hundredth failure a bad frame: one more line, here valid, is read",
       script({{"ACK\r"}, std::vector<std::string>(100, bad), {RxFrame("r1")}}), 0,
       "GETD\rACK\r" + Repeat("NAK\r", 100), Texts({Progress(0, 0, 100), {limitOn1}}), {}},
      {"the hundredth failure a bad frame: one more line, here OVER, is read",
       script({{"ACK\r"}, std::vector<std::string>(100, bad), {"OVER\r"}}), 0,
       "GETD\rACK\r" + Repeat("NAK\r", 100), Texts({Progress(0, 0, 100), {limitOn1}}), {}},
      {"the hundredth failure a bad frame: one more line, here empty, draws one more NAK",
       script({{"ACK\r"}, std::vector<std::string>(100, bad)}), 0, "GETD\rACK\r" + Repeat("NAK\r", 101),
       Texts({Progress(0, 0, 100), {limitOn1, kFellSilent}}), {}},
      {"the limit on the second record names it and keeps the first",
       script({{"ACK\r", RxFrame("r1")}, std::vector<std::string>(100, silence)}), 0,
       "GETD\rACK\rACK\r" + Repeat("NAK\r", 100),
       Texts({{"%0"}, Progress(1, 1, 99), {"ERR: Błąd powtórzeń. Rekord nr: 2"_w1250, kFellSilent}}), {"r1"}},
  };
  for (const Case& c : cases) {
    Rig rig(c.replies);
    EXPECT_EQ(rig.Receive(), c.result) << c.name;
    EXPECT_EQ(rig.Sent(), c.sent) << c.name;
    EXPECT_EQ(rig.Reported(), c.reported) << c.name;
    EXPECT_EQ(Lines(rig.list), c.stored) << c.name;
    EXPECT_TRUE(rig.peer.Finished()) << c.name;
    EXPECT_FALSE(rig.port.IsOpen()) << c.name;
  }
}

TEST(ReceiveRecords, AFrameWhoseLeadByteChangedIsAskedForOnce) {
  // Lead byte 0: r2 comes without it, its sum unchanged, and would pass as
  // "2" led by "r". Asked for again, it comes whole. r3 comes twice with
  // another lead byte: the collector's own, kept.
  Rig rig({"ACK\r", RxFrame("r1", '\0'), RxFrame("r2", '\0').substr(1), RxFrame("r2", '\0'), RxFrame("r3", 'X'),
           RxFrame("r3", 'X'), "OVER\r"});
  EXPECT_EQ(rig.Receive(), kBaud);
  EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(rig.Sent(), "GETD\rACK\rACK\rNAK\rACK\rNAK\rACK\rNAK\r");
  EXPECT_EQ(rig.texts.back(), "Transmisja OK. Odczytano 3 rekordów"_w1250);
}

TEST(ReceiveRecords, NoPossibleCopyOnceTheStepShowedItsAckWasHeard) {
  // The second r1 comes damaged: the collector heard the ACK. Its copy for
  // the NAK is lost, the NAK on that silence brings it: record 2, no copy.
  std::string damaged = RxFrame("r1");
  damaged[damaged.size() - 2] ^= 0x55;
  Rig rig({"ACK\r", RxFrame("r1"), damaged, "", RxFrame("r1"), "OVER\r"});
  EXPECT_EQ(rig.Receive(), kBaud);
  EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"r1", "r1"}));
  EXPECT_EQ(rig.Sent(), "GETD\rACK\rACK\rNAK\rNAK\rACK\rNAK\r");
  EXPECT_EQ(rig.texts.back(), "Transmisja OK. Odczytano 2 rekordów"_w1250);
  for (const std::string& t : rig.texts) EXPECT_NE(t.rfind("ERR:", 0), 0u) << t;
}

TEST(ReceiveRecords, TheRestOfADamagedAnswerIsOneAnswer) {
  {
    // Each byte 6 ms after the one before: the rest of "Lr" comes after its
    // CR, within one transmission. One NAK, one frame.
    Rig rig({"ACK\r", "Lr\rxy\r", RxFrame("r1"), "OVER\r"});
    rig.peer.gapMs = 6;
    EXPECT_EQ(rig.Receive(), kBaud);
    EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"r1"}));
    EXPECT_EQ(rig.Sent(), "GETD\rACK\rNAK\rACK\rNAK\r");
  }
  {
    // One burst: a damaged line, frame r1, junk, frame r2. The whole frames
    // in the rest are answers of their own: r1 answers the NAK, the junk
    // the ACK after it (NAKed), and r2 that NAK.
    Rig rig({"ACK\r", "bad\r" + RxFrame("r1") + "junk\r" + RxFrame("r2"), "", "", "", "OVER\r"});
    EXPECT_EQ(rig.Receive(), kBaud);
    EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(rig.Sent(), "GETD\rACK\rNAK\rACK\rNAK\rACK\rNAK\r");
  }
}

TEST(ReceiveRecords, StopSetInTheMiddleKeepsWhatWasStored) {
  Rig rig({"ACK\r", RxFrame("12"), RxFrame("34"), RxFrame("56"), "OVER\r"});
  rig.onText = [](const std::string& text) {
    if (text == "%1") StopRequested = true;
  };
  EXPECT_EQ(rig.Receive(), 0);
  EXPECT_EQ(rig.Sent(), "GETD\rACK\rACK\r");
  EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%0", "%1"}));
  EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"12"}));
  EXPECT_FALSE(rig.port.IsOpen());
}

TEST(ReceiveRecords, ThrowingSinkClosesThePortAndReachesTheCaller) {
  Rig rig({"ACK\r", RxFrame("12"), RxFrame("34"), "OVER\r"});
  rig.onText = [](const std::string& text) {
    if (text == "%1") throw std::runtime_error("sink");
  };
  EXPECT_THROW(rig.Receive(), std::runtime_error);
  EXPECT_FALSE(rig.port.IsOpen());
  EXPECT_EQ(rig.port.CallLog().back(), "Close");
  EXPECT_EQ(Lines(rig.list), (std::vector<std::string>{"12"}));
}
