/*
 * Runs OpenCollectorPort against a simulated port and compares the port calls, wire bytes, status
 * texts and simulated time with exact expectations. An opening prepares the port, probes for a
 * dock at 9600, 38400, 57600 and 115200 until one echoes 0x0F, programs that dock for the target
 * rate, then gives the port the same rate and time-outs that depend on the direction. kOpenPrefix
 * and ProbeCalls hold the expected call sequences, which the tests join with Concat. The platform
 * is one global pointer, so a test with its own simulator must install it before opening and let
 * the port close while that simulator still exists.
 */
#include "link/opening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "link/primitives.h"
#include "polish/cp1250.h"
#include "support/sim_platform.h"

namespace {

// An IR dock that listens at one rate: it answers the probe byte 0x0F with
// 0x0F two milliseconds later and keeps the programming bytes it is sent.
class DockPeer : public SimPeer {
 public:
  explicit DockPeer(std::uint32_t listensAt) : listensAt_(listensAt) {}
  std::vector<PeerByte> OnPcByte(std::uint8_t byte, std::uint64_t atMs, std::uint32_t lineRate) override {
    if (lineRate != listensAt_) return {};  // noise at any other rate
    // The reply waits in the port until the probe reads: in the 9600 test it arrives at 352 ms and
    // the read comes at 405 ms.
    if (byte == 0x0F) return {{atMs + 2, 0x0F, listensAt_}};
    // Reached only at the dock's own rate and not by 0x0F, so probe bytes never mix into the text:
    // a complete programming leaves 0x07, the digit and Q.
    programmed += static_cast<char>(byte);
    return {};
  }
  std::string programmed;

 private:
  std::uint32_t listensAt_;
};

// Expected once per opening, ahead of the first probe. The order matters: a refused SetupComm ends
// the opening before the mask or the control lines are touched, as RefusedQueuesCloseThePort
// shows.
const std::vector<std::string> kOpenPrefix = {
    "Open", "SetupComm 1024 2048", "SetCommMask EV_TXEMPTY", "EscapeCommFunction CLRDTR",
    "EscapeCommFunction CLRRTS"};

// The calls of one probe at one rate. RTS is cleared before each write and raised again to listen,
// and every WriteFile is followed by a WaitCommEvent on EV_TXEMPTY, so a byte has left before the
// next step. The 250 bounds the one-byte read on a silent line. The digit defaults to the one that
// stands for 115200.
std::vector<std::string> ProbeCalls(int rate, bool answered, const char* digit = "6") {
  std::vector<std::string> calls = {
      "SetCommMask EV_TXEMPTY",
      "GetCommState",
      "SetCommState baud=" + std::to_string(rate) + " parity=n data=8 stop=1",
      "SetCommTimeouts MAXDWORD 0 250 0 0",
      "EscapeCommFunction SETRTS",
      "EscapeCommFunction SETDTR",
      "EscapeCommFunction CLRRTS",
      "WriteFile \\x0F @" + std::to_string(rate),
      "WaitCommEvent",
      "EscapeCommFunction SETRTS",
      answered ? "ReadFile 1 -> 0x0F" : "ReadFile 1 -> none",
  };
  if (!answered) return calls;
  const std::string at = " @" + std::to_string(rate);
  // Each element has to be a std::string, since a braced list in a range-for needs one common
  // type; that is why the bare literals are wrapped.
  for (const std::string& s :
       {std::string("EscapeCommFunction CLRRTS"), "WriteFile \\x07" + at, std::string("WaitCommEvent"),
        "WriteFile " + std::string(digit) + at, std::string("WaitCommEvent"), "WriteFile Q" + at,
        std::string("WaitCommEvent"), std::string("EscapeCommFunction SETRTS")})
    calls.push_back(s);
  return calls;
}

// Installs a simulated platform with one port as COM3 and collects the status texts in order.
// TearDown clears the global pointer before the simulator it points to is destroyed.
class OpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatform(&sim);
    sim.Attach("COM3:", port);
  }
  void TearDown() override { SetPlatform(nullptr); }

  // Goes through whichever platform is installed at the time, so tests that install a local clock
  // reuse this helper and reach their own port instead of the fixture's.
  std::unique_ptr<CommPort> Open(Direction direction, int rate, int portNumber = 3) {
    return OpenCollectorPort(direction, portNumber, rate, [this](const std::string& t) { texts.push_back(t); });
  }

  std::vector<std::string> Log() const { return port.CallLog(); }

  // Must stay ahead of port, which is constructed from it and destroyed before it.
  SimPlatform sim;
  SimPort port{sim};
  std::vector<std::string> texts;
};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(CollectorDeviceName, ShortNamesBelowTenDeviceNamespaceFromTen) {
  EXPECT_EQ(CollectorDeviceName(1), "COM1:");
  EXPECT_EQ(CollectorDeviceName(9), "COM9:");
  EXPECT_EQ(CollectorDeviceName(10), "\\\\.\\COM10:");
  EXPECT_EQ(CollectorDeviceName(20), "\\\\.\\COM20:");
}

TEST_F(OpeningTest, DockAtTheFirstTrialRateIsProgrammedThere) {
  DockPeer dock(9600);
  port.SetPeer(&dock);
  auto open = Open(Direction::Receive, 115200);
  ASSERT_TRUE(open);

  EXPECT_EQ(texts, (std::vector<std::string>{"9600:  <15 :115200"}));
  EXPECT_EQ(Log(), Concat({kOpenPrefix, ProbeCalls(9600, true),
                           {"GetCommState", "SetCommState baud=115200 parity=n data=8 stop=1",
                            "SetCommTimeouts MAXDWORD 0 5 5 50"}}));
  // The first field is true for a byte from the dock; then come the time in ms, the byte and the
  // line rate. Programming starts at 455 ms, 50 ms after the read at 405, and its bytes follow 5
  // ms apart.
  const std::vector<WireByte> wire = {
      {false, 350, 0x0F, 9600, false}, {true, 352, 0x0F, 9600, false}, {false, 455, 0x07, 9600, false},
      {false, 460, '6', 9600, false},  {false, 465, 'Q', 9600, false},
  };
  EXPECT_EQ(port.Wire(), wire);
  // The literal is split because a hex escape takes every hex digit after it: unsplit, \x076 would
  // be read as one character.
  EXPECT_EQ(dock.programmed, "\x07" "6Q");
  EXPECT_EQ(port.State().BaudRate, 115200u);
  EXPECT_TRUE(port.Dtr());
  EXPECT_TRUE(port.Rts());
  // 200 ms pass before the first probe, 320 in the answered probe and 25 in the final settings,
  // 545 in all.
  EXPECT_EQ(sim.NowMs(), 200u + 320u + 25u);
}

// The first two probes go unanswered because the dock ignores other rates. Finding it at 57600
// leaves 115200 untried, and sending ends with time-outs 0 0 5 50 where receiving has 0 5 5 50.
TEST_F(OpeningTest, DockAnsweringOnlyAt57600EndsTheSearchThere) {
  DockPeer dock(57600);
  port.SetPeer(&dock);
  auto open = Open(Direction::Send, 115200);
  ASSERT_TRUE(open);

  EXPECT_EQ(texts, (std::vector<std::string>{"9600:  <-1", "38400:  <-1", "57600:  <15 :115200"}));
  EXPECT_EQ(Log(), Concat({kOpenPrefix, ProbeCalls(9600, false), ProbeCalls(38400, false),
                           ProbeCalls(57600, true),
                           {"GetCommState", "SetCommState baud=115200 parity=n data=8 stop=1",
                            "SetCommTimeouts MAXDWORD 0 0 5 50"}}));
  EXPECT_EQ(port.Written(), "\x0F\x0F\x0F\x07" "6Q");  // no CR: a dock answered
  EXPECT_EQ(dock.programmed, "\x07" "6Q");
}

TEST_F(OpeningTest, NoDockDiffersByDirection) {
  // The last GetCommState and SetCommTimeouts are refused, so the place of
  // the INFO text among the error texts shows.
  struct Case {
    Direction direction;
    std::vector<std::string> texts;
    std::string written;
    const char* timeouts;
    // A silent probe takes 455 ms, 250 of them in the read, so four take 1820. Receiving ends at
    // 200 + 1820 + 25 = 2045 ms and sending at 2035.
    std::uint64_t lasts;
  };
  const std::vector<std::string> probes = {"9600:  <-1", "38400:  <-1", "57600:  <-1", "115200:  <-1"};
  const Case cases[] = {
      {Direction::Receive,
       Concat({probes,
               {"INFO: Nie wykryto doku IR"_w1250, "ERR: Nie można pobrać informacji o DCB"_w1250,
                "ERR: Błąd ustawiania timeout'ów"_w1250}}),
       "\x0F\x0F\x0F\x0F", "SetCommTimeouts MAXDWORD 0 5 5 50 -> fails", 200 + 4 * 455 + 25},
      {Direction::Send,
       Concat({probes,
               {"ERR: Nie można pobrać informacji o DCB"_w1250, "ERR: Błąd ustawiania timeoutow"_w1250,
                "INFO: Nie wykryto doku IR"_w1250}}),
       "\x0F\x0F\x0F\x0F\r", "SetCommTimeouts MAXDWORD 0 0 5 50 -> fails", 200 + 4 * 455 + 15},
  };
  for (const Case& c : cases) {
    SimPlatform clock;
    SetPlatform(&clock);
    SimPort com(clock);
    clock.Attach("COM3:", com);
    // Each of the four probes makes this call once, so the fifth is the one for the final
    // settings. The same count holds for SetCommTimeouts below, and both break if the number of
    // trial rates changes.
    com.Fail(SimCall::GetCommState, 5);
    com.Fail(SimCall::SetCommTimeouts, 5);
    texts.clear();
    // Declared after com and clock, so it is destroyed first at the end of each turn and closes
    // the port while both still exist.
    auto open = Open(c.direction, 115200);
    ASSERT_TRUE(open);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(com.Written(), c.written);
    EXPECT_EQ(clock.NowMs(), c.lasts);

    // The line settings go on from an all-zero block, filled by the mode text.
    std::vector<std::string> tail = {"GetCommState -> fails", "SetCommState baud=115200 parity=n data=8 stop=1",
                                     c.timeouts};
    // Only a send that found no dock writes a lone CR, and it does so after the final settings,
    // hence at 115200 and not at a trial rate.
    if (c.direction == Direction::Send)
      tail.insert(tail.end(), {"SetCommMask EV_TXEMPTY", "WriteFile \\r @115200", "WaitCommEvent"});
    const auto log = com.CallLog();
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(tail.size()), log.end()), tail);
  }
}

TEST_F(OpeningTest, SpeedDigitOfTheTargetRate) {
  struct Case {
    int target;
    std::string programmed;
  };
  // 4800 has no digit of its own: a second 0x07 goes out where the digit would be, and the dock
  // still gets three bytes.
  const Case cases[] = {{9600, "\x07" "2Q"},  {19200, "\x07" "3Q"}, {38400, "\x07" "4Q"},
                        {57600, "\x07" "5Q"}, {115200, "\x07" "6Q"}, {4800, "\x07\x07Q"}};
  for (const Case& c : cases) {
    SimPlatform clock;
    SetPlatform(&clock);
    SimPort com(clock);
    clock.Attach("COM3:", com);
    DockPeer dock(9600);
    com.SetPeer(&dock);
    texts.clear();
    auto open = Open(Direction::Receive, c.target);
    ASSERT_TRUE(open);
    EXPECT_EQ(dock.programmed, c.programmed) << c.target;
    EXPECT_EQ(texts, (std::vector<std::string>{"9600:  <15 :" + std::to_string(c.target)})) << c.target;
    // The trial rates do not depend on the target.
    EXPECT_EQ(com.Wire().front().lineRate, 9600u);
    // A receive with a dock ends with SetCommTimeouts, so the rate change is the last call but
    // one.
    const auto log = com.CallLog();
    EXPECT_EQ(log[log.size() - 2], "SetCommState baud=" + std::to_string(c.target) + " parity=n data=8 stop=1");
  }
}

TEST_F(OpeningTest, AReplyOtherThanTheProbeByteFailsTheProbe) {
  // The length is given because a plain "\0" literal would make an empty string. The byte is read
  // as the reply and shown as 0, where silence shows as -1; either way the search moves on to the
  // next rate.
  port.Arrive(std::string(1, '\0'), 300);  // before the first read, at 405 ms
  auto open = Open(Direction::Receive, 115200);
  ASSERT_TRUE(open);
  EXPECT_EQ(texts, (std::vector<std::string>{"9600:  <0", "38400:  <-1", "57600:  <-1", "115200:  <-1",
                                             "INFO: Nie wykryto doku IR"_w1250}));
}

TEST_F(OpeningTest, AFailedProbeReadCountsAsNoReply) {
  port.Fail(SimCall::ReadFile, 1);
  // Neither failure adds a text of its own: the five texts are the four probe lines and the one
  // saying that no dock was found.
  port.Fail(SimCall::WriteFile);  // writes failing do not stop a probe
  auto open = Open(Direction::Receive, 115200);
  ASSERT_TRUE(open);
  EXPECT_EQ(texts.front(), "9600:  <-1");
  EXPECT_EQ(texts.size(), 5u);
}

// The four probes use their own rates and succeed, so only the final SetCommState meets the
// refusal. The direction's time-outs are still set after it.
TEST_F(OpeningTest, RefusedRateIsReportedAndTheOpeningGoesOn) {
  port.RefuseRate(12345);
  auto open = Open(Direction::Receive, 12345);
  ASSERT_TRUE(open);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[4], "INFO: Nie wykryto doku IR"_w1250);
  EXPECT_EQ(texts[5], "ERR: Nie można ustawić parametrów z bloku DCB"_w1250);
  const auto log = Log();
  EXPECT_EQ(log.back(), "SetCommTimeouts MAXDWORD 0 5 5 50");
  EXPECT_EQ(port.State().BaudRate, 115200u);  // where the last probe left it
}

TEST_F(OpeningTest, UnreadableModeTextIsReportedAndTheOpeningGoesOn) {
  // A rate of 0 (a speed typed by hand as text) gives a mode text that
  // cannot be read. A failed probe returns 0 as well, so the search stops
  // after the first probe as if a dock had answered.
  auto open = Open(Direction::Send, 0);
  ASSERT_TRUE(open);
  EXPECT_EQ(texts, (std::vector<std::string>{"9600:  <-1", "ERR: Nie można zbudować bloku DCB"_w1250}));
  // The block as read goes back unchanged: the port stays at the probe's rate.
  EXPECT_EQ(Log().back(), "SetCommTimeouts MAXDWORD 0 0 5 50");
  EXPECT_EQ(port.State().BaudRate, 9600u);
  // Just the one probe byte: since the search ended as if a dock had answered, the CR of a send
  // without a dock is left out too.
  EXPECT_EQ(port.Written(), "\x0F");
}

TEST_F(OpeningTest, RefusedQueuesCloseThePort) {
  port.Fail(SimCall::SetupComm);
  EXPECT_EQ(Open(Direction::Send, 115200), nullptr);
  EXPECT_EQ(texts, (std::vector<std::string>{"ERR: Błąd przydziału buforów RX i TX"_w1250}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"Open", "SetupComm 1024 2048 -> fails", "Close"}));
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(OpeningTest, PortThatCannotBeOpenedOrHasNoNumberSaysWhy) {
  struct Case {
    int portNumber;
    std::vector<std::string> asked;
    std::string why;
  };
  // Plain ASCII, so it needs no conversion to code page 1250, unlike the texts with Polish
  // letters.
  const std::string noNumber = "nie ma portu o tym numerze (1 do 999)";
  const Case cases[] = {
      {4, {"COM4:"}, "INFO: COM4: nie ma takiego urządzenia"_w1250},
      {999, {"\\\\.\\COM999:"}, "INFO: COM999: nie ma takiego urządzenia"_w1250},
      {0, {}, "INFO: COM0: " + noNumber},
      {-1, {}, "INFO: COM-1: " + noNumber},
      {1000, {}, "INFO: COM1000: " + noNumber},
  };
  for (const Case& c : cases) {
    SimPlatform clock;
    SetPlatform(&clock);
    texts.clear();
    EXPECT_EQ(Open(Direction::Receive, 115200, c.portNumber), nullptr) << c.portNumber;
    EXPECT_EQ(texts, (std::vector<std::string>{"ERR: Błąd otwarcia portu."_w1250, c.why})) << c.portNumber;
    // Numbers outside 1 to 999 are refused before the platform is asked for a device, so the list
    // stays empty. For 999 the device name has the prefix while the text shows the short name.
    EXPECT_EQ(clock.OpenedNames(), c.asked) << c.portNumber;
    EXPECT_EQ(clock.NowMs(), 0u);
  }
}

TEST_F(OpeningTest, TheDeviceAPortStandsForIsNamedWithTheReason) {
  sim.SetOpenFailure({"/dev/ttyUSB0", "brak uprawnień do urządzenia"_w1250});
  port.Fail(SimCall::Open);
  EXPECT_EQ(Open(Direction::Send, 115200), nullptr);
  EXPECT_EQ(texts, (std::vector<std::string>{"ERR: Błąd otwarcia portu."_w1250,
                                             "INFO: COM3 = /dev/ttyUSB0: brak uprawnień do urządzenia"_w1250}));
}

TEST_F(OpeningTest, SecondOpeningInsideAWaitIsRefusedAndTheFirstGoesOn) {
  std::vector<std::string> nestedTexts;
  bool tried = false;
  sim.onDispatch = [&] {
    if (tried) return;
    // Set before the nested opening, so a dispatch from inside it could not start another one.
    tried = true;
    auto second = OpenCollectorPort(Direction::Send, 3, 9600,
                                    [&](const std::string& t) { nestedTexts.push_back(t); });
    EXPECT_EQ(second, nullptr);
  };
  DockPeer dock(9600);
  port.SetPeer(&dock);
  auto open = Open(Direction::Receive, 115200);
  ASSERT_TRUE(open);
  EXPECT_EQ(nestedTexts, (std::vector<std::string>{"ERR: Błąd otwarcia portu."_w1250,
                                                   "INFO: COM3: port jest zajęty przez inny program"_w1250}));
  EXPECT_EQ(texts, (std::vector<std::string>{"9600:  <15 :115200"}));
  EXPECT_EQ(port.Opens(), 1);
  open.reset();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(Log().back(), "Close");
}

TEST_F(OpeningTest, APortThatTakesNoTimeOutsIsNeverReadAndEndsTheOpening) {
  // Time-outs never set may be the driver's "wait for the byte": a probe
  // read, or the handshake's, could then wait forever for a silent line.
  struct Case {
    Direction direction;
    const char* refused;
  };
  const Case cases[] = {{Direction::Receive, "ERR: Błąd ustawiania timeout'ów"},
                        {Direction::Send, "ERR: Błąd ustawiania timeoutow"}};
  for (const Case& c : cases) {
    SimPlatform clock;
    SetPlatform(&clock);
    SimPort com(clock);
    clock.Attach("COM3:", com);
    DockPeer dock(9600);
    com.SetPeer(&dock);
    com.Fail(SimCall::SetCommTimeouts);
    texts.clear();
    EXPECT_EQ(Open(c.direction, 115200), nullptr);
    std::vector<std::string> expected = {"9600:  <-1", "38400:  <-1", "57600:  <-1", "115200:  <-1"};
    // When receiving, the missing dock is reported before the final time-outs are set. When
    // sending it comes after them, and this opening ends before reaching that text.
    if (c.direction == Direction::Receive) expected.push_back("INFO: Nie wykryto doku IR"_w1250);
    expected.push_back(Utf8ToCp1250(c.refused));
    EXPECT_EQ(texts, expected);
    const auto log = com.CallLog();
    // The dock listens at 9600 and would have answered, so the -1 there comes from skipping the
    // read and not from silence.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("ReadFile", 0) == 0; }), 0);
    EXPECT_FALSE(com.IsOpen());
  }

  // One probe's time-outs taken are enough: the reads are bounded by them.
  port.Fail(SimCall::SetCommTimeouts, 1);
  // The first refusal costs only the 9600 probe and the fifth hits the final settings. The three
  // probes between them set time-outs, so the port is kept and the refusal is just reported.
  port.Fail(SimCall::SetCommTimeouts, 5);
  texts.clear();
  // The loop left the global pointer on a clock that no longer exists, so the fixture's platform
  // has to be installed again.
  SetPlatform(&sim);
  auto open = Open(Direction::Receive, 115200);
  ASSERT_TRUE(open);
  EXPECT_EQ(texts.front(), "9600:  <-1");
  EXPECT_EQ(texts.back(), "ERR: Błąd ustawiania timeout'ów"_w1250);
}

// Each way an opening fails, or goes on without part of its set-up, is a
// port fault a run tells by its exit code: no port, or setupRefused, each
// with its error said. An opening that went well refused nothing.
TEST(OpenCollectorPort, EveryPortFaultIsToldBesideItsError) {
  struct Case {
    const char* what;
    std::function<void(SimPort&)> fault;
    Direction direction = Direction::Receive;
    int rate = 115200;
    // The defaults describe a receive at 115200 whose port survives the fault, so a case spells
    // out only what differs.
    bool portKept = true;
  };
  const Case cases[] = {
      {"no open", [](SimPort& p) { p.Fail(SimCall::Open); }, Direction::Receive, 115200, false},
      {"no queues", [](SimPort& p) { p.Fail(SimCall::SetupComm); }, Direction::Receive, 115200, false},
      {"no state", [](SimPort& p) { p.Fail(SimCall::GetCommState); }},
      {"no mode text", [](SimPort&) {}, Direction::Send, 0},
      {"rate refused", [](SimPort& p) { p.RefuseRate(12345); }, Direction::Receive, 12345},
      {"no receive time-outs", [](SimPort& p) { p.Fail(SimCall::SetCommTimeouts); }, Direction::Receive, 115200,
       false},
      {"no send time-outs", [](SimPort& p) { p.Fail(SimCall::SetCommTimeouts); }, Direction::Send, 115200, false},
      {"the direction's time-outs alone", [](SimPort& p) { p.Fail(SimCall::SetCommTimeouts, 5); }},
      {"none", [](SimPort&) {}},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    SetPlatform(&sim);
    SimPort port(sim);
    sim.Attach("COM3:", port);
    c.fault(port);
    std::vector<std::string> errors;
    bool setupRefused = false;
    const std::unique_ptr<CommPort> open = OpenCollectorPort(
        c.direction, 3, c.rate,
        [&](const std::string& t) {
          if (t.starts_with("ERR: ")) errors.push_back(t);
        },
        &setupRefused);
    // No fixture clears the pointer here, and sim ends with each turn. The port itself is closed
    // later, when open goes out of scope.
    SetPlatform(nullptr);
    EXPECT_EQ(open != nullptr, c.portKept) << c.what;
    const bool fault = !open || setupRefused;
    // The name doubles as the expectation: "none" marks the only case without a fault, so renaming
    // it would turn the check round.
    EXPECT_EQ(fault, std::string(c.what) != "none") << c.what;
    EXPECT_EQ(errors.empty(), !fault) << c.what;
  }
}
