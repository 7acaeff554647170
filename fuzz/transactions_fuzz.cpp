// The receive and the send transaction on simulated time, against one of two
// collectors:
// - one whose every reply comes from the fuzzer's bytes: the transfer ends,
//   within bounds that follow from its retry limits, with the port closed,
//   the result and the texts agreeing, and every record stored or sent
//   intact and in order;
// - the simulated collector on a noisy line, its records and its faults
//   (lines split and merged at chosen bytes, bytes altered or lost, answers
//   late) from the fuzzer's bytes: a transfer that ends in success (no ERR
//   text, exit 0) has the data or the collector's store exactly the source.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/transactions_checks.h"
#include "link/transactions.h"
#include "link/wire.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "support/collector_peer.h"
#include "support/sim_platform.h"

namespace {

// The collector: every line the PC ends with a CR, and every probe byte, is
// answered with what the fuzzer's bytes say next; once they run out it is
// silent.
class FuzzCollector : public SimPeer {
 public:
  explicit FuzzCollector(FuzzedDataProvider& fdp) : fdp_(fdp) {}

  std::vector<PeerByte> OnPcByte(std::uint8_t byte, std::uint64_t atMs, std::uint32_t) override {
    if (byte != '\r' && byte != 0x0F) return {};
    if (fdp_.remaining_bytes() == 0) return {};
    const auto control = fdp_.ConsumeIntegral<std::uint8_t>();
    const std::uint32_t delay = (control >> 4) * 12u;  // 0 .. 180 ms
    const std::uint32_t gap = (control >> 3) & 1u;
    std::string reply;
    switch (control & 7u) {
      case 0: reply = fdp_.ConsumeBytesAsString(fdp_.ConsumeIntegralInRange<std::size_t>(0, 300)); break;
      case 1: reply = "ACK\r"; break;
      case 2: reply = Frame(fdp_.ConsumeRandomLengthString(260)); break;
      case 3: reply = "OVER\r"; break;
      case 4: reply = "FULL\r"; break;
      case 5: reply = "NAK\r"; break;
      case 6: break;  // silence
      case 7: reply = "\x0F"; break;
    }
    std::vector<PeerByte> out;
    for (std::size_t i = 0; i < reply.size(); ++i)
      out.push_back({atMs + delay + i * gap, static_cast<std::uint8_t>(reply[i]), 0});
    bytes_ += reply.size();
    delays_ += delay + reply.size() * gap;
    return out;
  }

  std::uint64_t Bytes() const { return bytes_; }
  std::uint64_t Delays() const { return delays_; }

 private:
  static std::string Frame(const std::string& record) {
    std::string line = "0" + record;
    const Checksum sum = RecordChecksum(line);
    line += static_cast<char>(sum.low);
    line += static_cast<char>(sum.high);
    return line + "\r";
  }

  FuzzedDataProvider& fdp_;
  std::uint64_t bytes_ = 0;
  std::uint64_t delays_ = 0;
};

std::vector<std::uint64_t> Places(FuzzedDataProvider& fdp) {
  std::vector<std::uint64_t> at(fdp.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (std::uint64_t& n : at) n = fdp.ConsumeIntegralInRange<std::uint64_t>(1, 600);
  return at;
}

double Rate(FuzzedDataProvider& fdp) {
  static const double kRates[] = {0, 0, 1e-3, 1e-2, 3e-2};
  return kRates[fdp.ConsumeIntegralInRange<std::size_t>(0, 4)];
}

// The simulated collector on a noisy line: success means exactly the source.
void NoisyLine(FuzzedDataProvider& fdp) {
  const bool send = fdp.ConsumeBool();
  ResetRunSettings();
  StopRequested = false;
  RunSettings.MetrologicMode = fdp.ConsumeIntegralInRange<std::int32_t>(0, 1);
  CollectorConfig config;
  config.pace = true;
  SimFaults& f = config.faults;
  f.seed = fdp.ConsumeIntegral<std::uint32_t>();
  f.splitInAt = Places(fdp);
  f.splitOutAt = Places(fdp);
  f.mergeInAt = Places(fdp);
  f.mergeOutAt = Places(fdp);
  f.damageIn = Rate(fdp);
  f.damageOut = Rate(fdp);
  f.dropIn = Rate(fdp);
  f.dropOut = Rate(fdp);
  if (fdp.ConsumeBool()) {
    f.lateMs = fdp.ConsumeIntegralInRange<std::uint32_t>(0, 1600);
    f.lateProb = fdp.ConsumeProbability<double>();
  }
  // Barcodes, often the same as the one before (inventory counts).
  std::vector<std::string> source(fdp.ConsumeIntegralInRange<std::size_t>(1, 10));
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (i > 0 && fdp.ConsumeBool()) {
      source[i] = source[i - 1];
      continue;
    }
    std::string record = fdp.ConsumeRandomLengthString(24);
    for (char& c : record) c = static_cast<char>(0x20 + static_cast<std::uint8_t>(c) % 0x5F);
    source[i] = record.empty() ? "0" : record;
  }
  if (!send) config.records = source;

  SimPlatform sim;
  SimPort port(sim);
  port.RecordCalls(false);
  CollectorSimPeer peer(config);
  sim.Attach("COM3:", port);
  port.SetPeer(&peer);
  SetPlatform(&sim);
  TRecordList list;
  if (send) {
    for (const std::string& r : source) list.Add(r);
  }
  std::vector<std::string> texts;
  const StatusSink sink = [&texts](const std::string& text) { texts.push_back(text); };
  const int result = send ? SendRecords(3, 115200, list, sink).rate : ReceiveRecords(3, 115200, list, sink).rate;
  SetPlatform(nullptr);

  FUZZ_CHECK(!port.IsOpen(), "the port was left open");
  const bool exitZero = IsExitZero(texts);
  if (!exitZero) return;
  FUZZ_CHECK(result == 115200, "success texts with result " + std::to_string(result));
  const std::vector<std::string>& got = send ? peer.Sim().Stored() : list.Lines();
  // A damaged frame whose checksum still holds (a lost checksum byte can
  // leave one that does) brings a record the source never held: no program
  // can tell, so only results made of the source's records are judged.
  for (const std::string& r : got) {
    if (std::find(source.begin(), source.end(), r) == source.end()) return;
  }
  const auto shown = [](const std::vector<std::string>& records) {
    std::string text;
    for (const std::string& r : records) text += "\"" + Printable(r) + "\" ";
    return text;
  };
  FUZZ_CHECK(got == source, std::string(send ? "stored" : "received") + " after success: " + shown(got) +
                                "where the source is " + shown(source));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  if (fdp.ConsumeIntegralInRange<int>(0, 2) == 0) {
    NoisyLine(fdp);
    return 0;
  }
  const bool send = fdp.ConsumeBool();
  ResetRunSettings();
  StopRequested = false;
  TRunSettings& s = RunSettings;
  s.MetrologicMode = fdp.ConsumeIntegralInRange<std::int32_t>(0, 2);
  s.FirstFieldOnly = fdp.ConsumeIntegralInRange<std::int32_t>(0, 2);
  s.Prefix = fdp.ConsumeRandomLengthString(6);
  s.Suffix = fdp.ConsumeRandomLengthString(6);
  const int rates[] = {9600, 19200, 38400, 57600, 115200};
  const auto pick = fdp.ConsumeIntegralInRange<int>(0, 5);
  const int baud = pick < 5 ? rates[pick] : fdp.ConsumeIntegral<std::int32_t>();
  const int portNumber = fdp.ConsumeIntegralInRange<int>(0, 15) == 0 ? 4 : 3;

  SimPlatform sim;
  RecordingPlatform platform(sim);
  SimPort port(sim);
  port.RecordCalls(false);  // the writes are recorded here, the wire by the port
  sim.Attach("COM3:", port);
  // Now and then the line goes, a call fails or writes come short.
  switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 1: port.VanishAt(fdp.ConsumeIntegralInRange<std::uint64_t>(0, 20000)); break;
    case 2: {
      const SimCall calls[] = {SimCall::SetupComm, SimCall::GetCommState, SimCall::SetCommState,
                               SimCall::SetCommTimeouts, SimCall::ReadFile, SimCall::WriteFile,
                               SimCall::WaitCommEvent, SimCall::SetCommMask, SimCall::EscapeCommFunction};
      port.Fail(calls[fdp.ConsumeIntegralInRange<std::size_t>(0, 8)], fdp.ConsumeIntegralInRange<int>(0, 40));
      break;
    }
    case 3: port.LimitWrites(fdp.ConsumeIntegralInRange<std::uint32_t>(1, 8)); break;
    default: break;
  }
  TRecordList list;
  if (send) {
    const auto count = fdp.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < count; ++i) list.Add(fdp.ConsumeRandomLengthString(300));
  }
  FuzzCollector collector(fdp);
  port.SetPeer(&collector);
  SetPlatform(&platform);

  std::vector<std::string> texts;
  const StatusSink sink = [&texts, &platform](const std::string& text) {
    texts.push_back(text);
    platform.events.push_back({false, text});
  };
  const int result =
      send ? SendRecords(portNumber, baud, list, sink).rate : ReceiveRecords(portNumber, baud, list, sink).rate;
  SetPlatform(nullptr);

  FUZZ_CHECK(!port.IsOpen(), "the port was left open");
  bool ok = false, error = false;
  for (const std::string& t : texts) {
    ok = ok || StartsWith(t, "Transmisja OK");
    error = error || StartsWith(t, "ERR:");
  }
  if (ok) {
    FUZZ_CHECK(result == baud && StartsWith(texts.back(), "Transmisja OK"), texts.back());
    const std::string count = std::to_string(list.Count()) + " rekord";
    FUZZ_CHECK(texts.back().find(count) != std::string::npos, texts.back());
  } else {
    FUZZ_CHECK(result == 0, "result " + std::to_string(result) + " without success");
    FUZZ_CHECK(error || (send && list.Count() == 0), "a failed transfer reported no error");
  }

  // Bounds that follow from the retry limits: the transfer must end.
  const std::uint64_t writes = platform.writes.size();
  std::uint64_t lines = 0;
  std::uint64_t bound = 0;
  if (send) {
    lines = 2 + kSendsPerRecord * list.Count();
    bound = kOpeningWrites + 2 + kSendsPerRecord * list.Count() + 1;
  } else {
    // A record is taken only from a valid frame: two bytes and an end.
    const std::uint64_t asks = collector.Bytes() / 3 + 1;
    lines = 2 + kLinesPerRecord * asks;
    bound = kOpeningWrites + 2 + asks + kLinesPerRecord * asks;
  }
  FUZZ_CHECK(writes <= bound, std::to_string(writes) + " writes, bound " + std::to_string(bound));
  // Each settled step may read the answers it is still owed (late lines,
  // two bytes at least each) and then waits one window of silence.
  const std::uint64_t steps = send ? list.Count() + 1 : collector.Bytes() / 3 + 2;
  const std::uint64_t lateLines = collector.Bytes() / 2 + 1;
  // Where the time-outs could not be set, reads keep the port's own and no
  // bound follows from the windows.
  const bool ownTimeouts = std::none_of(texts.begin(), texts.end(), [](const std::string& t) {
    return StartsWith(t, "ERR: Błąd ustawiania timeout"_w1250);
  });
  const std::uint64_t timeBound = kOpeningMs + (lines + lateLines + steps) * kLineMs + collector.Delays();
  FUZZ_CHECK(!ownTimeouts || sim.NowMs() <= timeBound,
             std::to_string(sim.NowMs()) + " ms, bound " + std::to_string(timeBound));

  const std::string word = ReceiveRequestWord(s.MetrologicMode);
  const std::vector<std::string> exchange = ExchangeWrites(platform.writes, word);
  if (send)
    CheckSend(list, platform.events, ok);
  else
    CheckReceive(list, exchange, word, port, ok);
  return 0;
}
