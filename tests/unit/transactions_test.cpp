#include "link/transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "link/wire.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"
#include "support/link_rig.h"
#include "support/sim_platform.h"

namespace {

constexpr int kBaud = 115200;
// What the PC writes to a dock at 9600 before the collector hears anything:
// the probe byte, then 0x07, the digit of 115200 and "Q".
const std::string kDockBytes = "\x0F\x07" "6Q";
const std::string kDockStatus = "9600:  <15 :115200";

// An IR dock at 9600 in front of a collector. The dock answers the probe and
// takes its three programming bytes, so the opening is short and reports one
// status line. The collector answers every line the PC sends (up to its CR)
// with the next reply of the script, and with `afterwards` once the script
// has run out. An empty reply is silence.
class CollectorPeer : public SimPeer {
 public:
  explicit CollectorPeer(std::vector<std::string> replies, std::string afterwards = {})
      : replies_(std::move(replies)), afterwards_(std::move(afterwards)) {}

  std::vector<PeerByte> OnPcByte(std::uint8_t byte, std::uint64_t atMs, std::uint32_t) override {
    if (dockBytes_ < kDockBytes.size()) {
      if (dockBytes_++ == 0) return {{atMs + 2, 0x0F, 9600}};
      return {};
    }
    line_ += static_cast<char>(byte);
    if (byte != '\r') return {};
    line_.clear();
    const std::string& reply = next_ < replies_.size() ? replies_[next_++] : afterwards_;
    std::vector<PeerByte> out;
    std::uint64_t at = atMs + 2;
    for (char c : reply) {
      out.push_back({at, static_cast<std::uint8_t>(c), 0});
      at += gapMs;
    }
    return out;
  }
  bool Finished() const { return next_ == replies_.size(); }
  // Between the bytes of one reply, as an adapter's latency timer hands
  // them over.
  std::uint32_t gapMs = 0;

 private:
  std::vector<std::string> replies_;
  std::string afterwards_;
  std::size_t next_ = 0;
  std::size_t dockBytes_ = 0;
  std::string line_;
};

// The scripted collector, built before the rig that points at it.
struct ScriptedCollector {
  ScriptedCollector(std::vector<std::string> replies, std::string afterwards)
      : peer(std::move(replies), std::move(afterwards)) {}
  CollectorPeer peer;
};

// A scripted collector behind the dock, spoken to at kBaud.
struct Rig : ScriptedCollector, LinkRig {
  explicit Rig(std::vector<std::string> replies, std::string afterwards = {})
      : ScriptedCollector(std::move(replies), std::move(afterwards)), LinkRig(peer) {}

  int Receive() { return LinkRig::Receive(kBaud); }
  int Send() { return LinkRig::Send(kBaud); }

  // What the PC wrote to the collector, the dock's bytes put aside.
  std::string Sent() const {
    const std::string all = port.Written();
    EXPECT_EQ(all.substr(0, kDockBytes.size()), kDockBytes);
    return all.size() < kDockBytes.size() ? std::string() : all.substr(kDockBytes.size());
  }
  // The texts after the opening's status line.
  std::vector<std::string> Reported() const {
    if (texts.empty() || texts.front() != kDockStatus) {
      ADD_FAILURE() << "the opening did not report the dock";
      return texts;
    }
    return {texts.begin() + 1, texts.end()};
  }
};

// A receive frame as the collector sends it: lead byte, record, low and high
// byte of the sum over lead and record, CR.
std::string RxFrame(const std::string& record, char lead = 'L') {
  const std::string body = lead + record;
  const Checksum sum = RecordChecksum(body);
  return body + static_cast<char>(sum.low) + static_cast<char>(sum.high) + "\r";
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<std::string> Texts(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> Progress(int from, int to, int times = 1) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n)
    for (int k = 0; k < times; ++k) out.push_back("%" + std::to_string(n));
  return out;
}

std::vector<std::string> Lines(const TRecordList& list) { return list.Lines(); }

// For every write that begins with `text`, the time from the write to the
// next read.
std::vector<std::uint64_t> ReadDelaysAfter(const SimPort& port, const std::string& text) {
  std::vector<std::uint64_t> out;
  const auto& calls = port.Calls();
  for (auto it = calls.begin(); it != calls.end(); ++it) {
    if (it->call != SimCall::WriteFile || it->text.rfind("WriteFile " + text, 0) != 0) continue;
    const auto read = std::find_if(it, calls.end(), [](const SimCallRecord& c) { return c.call == SimCall::ReadFile; });
    if (read != calls.end()) out.push_back(read->atMs - it->atMs);
  }
  return out;
}

// The times of the writes that begin with `text`.
std::vector<std::uint64_t> WriteTimes(const SimPort& port, const std::string& text) {
  std::vector<std::uint64_t> out;
  for (const SimCallRecord& c : port.Calls())
    if (c.call == SimCall::WriteFile && c.text.rfind("WriteFile " + text, 0) == 0) out.push_back(c.atMs);
  return out;
}

const std::string kNotReady = "ERR: Kolektor nie jest gotów: "_w1250;
const std::string kFellSilent = "INFO: Kolektor przestał odpowiadać"_w1250;

}  // namespace

// --- Receive ---------------------------------------------------------------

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

// --- Both directions ---------------------------------------------------------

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
    EXPECT_EQ(rig.Reported(), std::vector<std::string>{}) << send;
    EXPECT_FALSE(rig.port.IsOpen()) << send;
  }
}

TEST(Transactions, PortThatCannotBeOpenedEndsWithTheOpeningsText) {
  for (bool send : {false, true}) {
    Rig rig({"ACK\r"});
    rig.list.Add("x");
    EXPECT_EQ(send ? SendRecords(4, kBaud, rig.list, rig.Sink()) : ReceiveRecords(4, kBaud, rig.list, rig.Sink()),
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

// --- Send --------------------------------------------------------------------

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
      // An ACK more than frames sent: the frame was heard twice.
      {"two ACKs after one NAK", {"ACK\r", "NAK\rACK\rACK\r"}, {"a"}, kBaud, "METROL\r" + fa + "OVER\r",
       {"%1", mayBeTwice, ok1}},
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

TEST(SendRecords, StopSetInTheMiddleSendsNoOver) {
  Rig rig({}, "ACK\r");
  for (const char* line : {"a", "b", "c"}) rig.list.Add(line);
  rig.onText = [](const std::string& text) {
    if (text == "%2") StopRequested = true;
  };
  EXPECT_EQ(rig.Send(), 0);
  EXPECT_EQ(rig.Sent(), "METROL\r" + BuildSendFrame("a") + BuildSendFrame("b"));
  EXPECT_EQ(rig.Reported(), (std::vector<std::string>{"%1", "%2"}));
  EXPECT_FALSE(rig.port.IsOpen());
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

// --- Late answers ------------------------------------------------------------

namespace {

// A collector that answers every line the PC ends with a CR, in order, one
// line after another on the wire, so a late answer holds up those behind it.
// Receive: GETD -> ACK; ACK -> the next record's frame (or OVER); NAK -> the
// same frame again. Send: METROL -> ACK; a frame -> stored and ACK, or NAK
// when it is one the plan says came damaged. Behind an IR dock at 9600.
class InOrderCollector : public SimPeer {
 public:
  explicit InOrderCollector(std::vector<std::string> records = {}) : records_(std::move(records)) {}

  std::map<int, std::uint32_t> lateAnswers;  // answer number (from 0) -> ms late
  // Every answer this late ...
  std::uint32_t allLate = 0;
  // ... and, when set, one line at a time: the collector takes a line up
  // only once its previous answer is out, and answers allLate after that.
  bool oneAtATime = false;
  std::set<int> damaged;  // receive: frames sent damaged; send: frames taken as damaged (from 0)
  std::set<int> lostAnswers;  // answer numbers that never arrive
  std::set<int> lostCrs;      // the PC's lines (from 0, dock bytes aside) whose CR is lost
  // The port goes away just after this answer has arrived.
  int vanishAfterAnswer = -1;
  SimPort* port = nullptr;
  std::vector<std::string> stored;
  int linesHeard = 0;

  std::vector<PeerByte> OnPcByte(std::uint8_t byte, std::uint64_t atMs, std::uint32_t) override {
    if (dockBytes_ < kDockBytes.size()) {
      if (dockBytes_++ == 0) return {{atMs + 2, 0x0F, 9600}};
      return {};
    }
    if (byte != '\r' || lostCrs.count(crs_++)) {
      if (byte != '\r') line_ += static_cast<char>(byte);
      return {};
    }
    ++linesHeard;
    const std::string line = std::exchange(line_, {});
    std::string answer;
    if (line == "GETD" || line == "METROL") {
      // A request word starts over.
      current_ = 0;
      frameOut_ = false;
      answer = "ACK\r";
    } else if (line == "ACK" || line == "NAK") {
      if (line == "ACK" && frameOut_) ++current_;
      if (line == "NAK" && !frameOut_) return {};
      frameOut_ = current_ < records_.size();
      answer = frameOut_ ? RxFrame(records_[current_]) : "OVER\r";
      if (frameOut_ && damaged.count(framesSent_++)) answer[answer.size() - 2] ^= 0x55;
    } else if (line == "OVER") {
      return {};
    } else {
      const bool intact = line.size() >= 2 && BuildSendFrame(line.substr(0, line.size() - 2)) == line + "\r";
      if (intact && !damaged.count(framesIn_++)) {
        stored.push_back(line.substr(0, line.size() - 2));
        answer = "ACK\r";
      } else {
        answer = "NAK\r";
      }
    }
    const int number = answers_++;
    if (lostAnswers.count(number)) return {};
    const auto late = lateAnswers.find(number);
    std::uint64_t at = (oneAtATime ? std::max(atMs, lineFree_) : atMs) + 2 + allLate +
                       (late == lateAnswers.end() ? 0 : late->second);
    at = std::max(at, lineFree_);
    if (number == vanishAfterAnswer && port) port->VanishAt(at + 1);
    std::vector<PeerByte> out;
    for (const char c : answer) out.push_back({at, static_cast<std::uint8_t>(c), 0});
    lineFree_ = at + 1;
    return out;
  }

 private:
  std::vector<std::string> records_;
  std::size_t dockBytes_ = 0;
  std::string line_;
  std::size_t current_ = 0;
  bool frameOut_ = false;
  int framesSent_ = 0;
  int framesIn_ = 0;
  int answers_ = 0;
  int crs_ = 0;
  std::uint64_t lineFree_ = 0;
};

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("r" + std::to_string(i));
  return out;
}

TRecordList ListOf(const std::vector<std::string>& lines) {
  TRecordList list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

long CountOf(const std::string& all, const std::string& text) {
  long n = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

const std::string kStoredTwice = "ERR: Kolektor zapisał rekord dwukrotnie. Rekord nr: "_w1250;

}  // namespace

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
      EXPECT_EQ(c.send ? SendRecords(3, kBaud, list, rig.Sink()) : ReceiveRecords(3, kBaud, list, rig.Sink()), kBaud)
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
  // 1.2 s late: every frame's window runs out and it goes out again; the
  // collector stores both copies. Counting the answers in order, the PC
  // tells which record was stored twice.
  for (const bool oneAtATime : {false, true}) {
    InOrderCollector collector;
    collector.allLate = 1200;
    collector.oneAtATime = oneAtATime;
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
  // 300 ms late: every record's window runs out, the PC's NAK makes the
  // collector send the record again, and that copy comes after the PC has
  // asked for the next one. Counted in order, it answers the NAK.
  for (const bool oneAtATime : {false, true}) {
    InOrderCollector collector(Numbered(4));
    collector.allLate = 300;
    collector.oneAtATime = oneAtATime;
    LinkRig rig(collector);
    TRecordList list;
    const int result = ReceiveRecords(3, kBaud, list, rig.Sink());
    EXPECT_EQ(list.Lines(), Numbered(4)) << oneAtATime;
    EXPECT_EQ(result, kBaud) << oneAtATime;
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
    EXPECT_EQ(send ? SendRecords(3, kBaud, list, rig.Sink()) : ReceiveRecords(3, kBaud, list, rig.Sink()), kBaud)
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

TEST(LateAnswers, StopEndsTheWaitForOwedAnswers) {
  // The window is closed while the PC waits for an answer it is owed.
  for (const bool send : {false, true}) {
    InOrderCollector collector(send ? std::vector<std::string>{} : std::vector<std::string>{"r1", "r2"});
    collector.lostAnswers.insert(0);
    LinkRig rig(collector);
    std::uint64_t stopAt = 0;
    rig.sim.onDispatch = [&] {
      // Some time into the wait that follows the handshake's ACK.
      if (stopAt == 0 && collector.linesHeard == 2 && rig.sim.NowMs() > 3000) {
        stopAt = rig.sim.NowMs();
        StopRequested = true;
      }
    };
    TRecordList list = send ? ListOf({"a"}) : TRecordList();
    EXPECT_EQ(send ? SendRecords(3, kBaud, list, rig.Sink()) : ReceiveRecords(3, kBaud, list, rig.Sink()), 0) << send;
    ASSERT_NE(stopAt, 0u) << send;
    EXPECT_LE(rig.sim.NowMs() - stopAt, 10u) << send;
    EXPECT_EQ(collector.linesHeard, 2) << send;
    EXPECT_FALSE(rig.port.IsOpen()) << send;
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
  EXPECT_EQ(ReceiveRecords(3, kBaud, list, rig.Sink()), kBaud);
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
  EXPECT_EQ(SendRecords(3, kBaud, list, rig.Sink()), kBaud);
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
  EXPECT_EQ(SendRecords(3, kBaud, list, rig.Sink()), 0);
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
  EXPECT_EQ(ReceiveRecords(3, kBaud, list, rig.Sink()), kBaud);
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
  EXPECT_EQ(ReceiveRecords(3, kBaud, list, rig.Sink()), kBaud);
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
