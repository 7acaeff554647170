// The transactions on a noisy line, on simulated time, against the
// simulated collector with one byte set where it shows the fault: a CR put
// into a line splits it, any other value damages it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"
#include "support/collector_peer.h"
#include "support/sim_platform.h"

namespace {

constexpr int kBaud = 115200;

struct Rig {
  explicit Rig(CollectorConfig config) : peer(std::move(config)) {
    ResetRunSettings();
    StopRequested = false;
    SetPlatform(&sim);
    sim.Attach("COM3:", port);
    port.SetPeer(&peer);
  }
  ~Rig() {
    SetPlatform(nullptr);
    ResetRunSettings();
  }
  StatusSink Sink() {
    return [this](const std::string& text) { texts.push_back(text); };
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const std::string& t : texts)
      if (t.rfind("ERR:", 0) == 0) out.push_back(t);
    return out;
  }

  SimPlatform sim;
  SimPort port{sim};
  CollectorSimPeer peer;
  TRecordList list;
  std::vector<std::string> texts;
};

// A collector behind a dock at 9600, which the PC programs to 115200.
CollectorConfig Collector(std::vector<std::string> records, std::vector<SimPlacedByte> in,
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

}  // namespace

// Bytes toward the PC: the handshake's "ACK\r" is 0..3, then frames of five
// bytes (lead, one letter, low, high, CR), each resend in its turn. Bytes
// the collector hears after the dock: the request word 0..4, then "ACK\r"s.
TEST(NoisyLine, ReceiveKeepsEveryRecordAndReportsEveryPossibleCopy) {
  const std::vector<std::string> records = {"A", "A", "A", "B", "C", "D"};
  struct Case {
    const char* name;
    std::vector<SimPlacedByte> in, out;
    std::vector<std::string> stored;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      // Frame 2 heard as two lines is one answer and draws one NAK; frame 4
      // (after frame 2's resend) damaged later must not shift anything.
      {"a frame split by a CR, a later one damaged", {}, {{10, '\r'}, {25, 'x'}}, records, {}},
      // The ACK for record 2 garbled: the collector ignores it and answers
      // the NAK after the silence with record 1 again. Kept, and reported,
      // as is each equal record read after a NAK the collector never
      // answered twice for.
      {"the ACK for record 2 garbled",
       {{10, 'x'}},
       {},
       {"A", "A", "A", "A", "B", "C", "D"},
       {PossibleCopy(2), PossibleCopy(3), PossibleCopy(4)}},
  };
  for (const Case& c : cases) {
    for (const std::int32_t metrologic : {0, 1}) {
      Rig rig(Collector(records, c.in, c.out));
      RunSettings.MetrologicMode = metrologic;
      EXPECT_EQ(ReceiveRecords(3, kBaud, rig.list, rig.Sink()), kBaud) << c.name << metrologic;
      EXPECT_EQ(rig.list.Lines(), c.stored) << c.name << metrologic;
      EXPECT_EQ(rig.Errors(), c.errors) << c.name << metrologic;
    }
  }
}

// Bytes the collector hears after the dock: the request word 0..6, then
// frames of four bytes (letter, high 0, low, CR). Bytes toward the PC: the
// handshake's "ACK\r" 0..3, then a four-byte reply to each frame.
TEST(NoisyLine, SendStoresEveryRecordAndReportsEveryPossibleCopy) {
  const std::vector<std::string> records = {"a", "b", "c", "d"};
  struct Case {
    const char* name;
    std::vector<SimPlacedByte> in, out;
    std::vector<std::string> stored;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      // The collector hears frame b as "b" and its low byte: two NAKs at
      // once, one answer. The frame goes once more, and so does c.
      {"frame b heard as two lines", {{12, '\r'}}, {}, records, {}},
      // "AxK": maybe an ACK, so b may be stored already when it goes again.
      {"the ACK of b garbled",
       {},
       {{9, 'x'}},
       {"a", "b", "b", "c", "d"},
       {"ERR: Kolektor mógł zapisać rekord dwukrotnie. Rekord nr: 2"_w1250}},
  };
  for (const Case& c : cases) {
    for (const std::int32_t metrologic : {0, 1}) {
      Rig rig(Collector({}, c.in, c.out));
      RunSettings.MetrologicMode = metrologic;
      for (const std::string& r : records) rig.list.Add(r);
      EXPECT_EQ(SendRecords(3, kBaud, rig.list, rig.Sink()), kBaud) << c.name << metrologic;
      EXPECT_EQ(rig.peer.Sim().Stored(), c.stored) << c.name << metrologic;
      EXPECT_EQ(rig.Errors(), c.errors) << c.name << metrologic;
    }
  }
}
