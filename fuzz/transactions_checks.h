// The transfers under the fuzzer, recorded and checked: every text the PC
// hands to a port kept whole, and what a run must show whatever the
// collector said: records stored intact and in order, each sent within the
// link's retry limits, the transfer ended with its closing word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/comm.h"
#include "link/wire.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "support/forwarding_port.h"
#include "support/sim_platform.h"

// Most sendings of one record, and most lines read for one record of a
// receive (the hundredth failure, then one more line), as the link has them.
inline constexpr std::uint64_t kSendsPerRecord = 100;
inline constexpr std::uint64_t kLinesPerRecord = 101;
// The opening: at most four probes of four bytes each, and a CR.
inline constexpr std::uint64_t kOpeningWrites = 17;
inline constexpr std::uint64_t kOpeningMs = 3000;
// One ReceiveLine: silence ends it after its window (at most 2359 ms) or
// 151 idle turns of a 5 ms read and a 1 ms wait, whichever is later; plus
// the waits around it.
inline constexpr std::uint64_t kLineMs = 2500;

struct Event {
  bool write;         // a text handed to the port, else one for the sink
  std::string bytes;
};

// The simulated platform, with every text the PC hands to a port kept whole.
class RecordingPort : public ForwardingPort {
 public:
  RecordingPort(std::unique_ptr<CommPort> inner, std::vector<std::string>& writes,
                std::vector<Event>& events)
      : ForwardingPort(std::move(inner)), writes_(writes), events_(events) {}
  bool WriteFile(const std::uint8_t* b, std::uint32_t n, std::uint32_t& w) override {
    writes_.emplace_back(reinterpret_cast<const char*>(b), n);
    events_.push_back({true, writes_.back()});
    return ForwardingPort::WriteFile(b, n, w);
  }

 private:
  std::vector<std::string>& writes_;
  std::vector<Event>& events_;
};

class RecordingPlatform : public Platform {
 public:
  explicit RecordingPlatform(SimPlatform& sim) : sim_(sim) {}
  std::uint32_t TickCount() override { return sim_.TickCount(); }
  void PumpMessages(std::uint32_t ms) override { sim_.PumpMessages(ms); }
  void Sleep(std::uint32_t ms) override { sim_.Sleep(ms); }
  std::unique_ptr<CommPort> OpenComm(int portNumber) override {
    std::unique_ptr<CommPort> port = sim_.OpenComm(portNumber);
    if (!port) return nullptr;
    return std::make_unique<RecordingPort>(std::move(port), writes, events);
  }
  OpenFailure LastOpenFailure() const override { return sim_.LastOpenFailure(); }
  std::vector<std::string> writes;
  std::vector<Event> events;

 private:
  SimPlatform& sim_;
};

inline bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

inline std::string ToPc(const SimPort& port) {
  std::string out;
  for (const WireByte& w : port.Wire())
    if (w.toPc && !w.lost) out += static_cast<char>(w.byte);
  return out;
}

// The writes after the opening: from the first request word on.
inline std::vector<std::string> ExchangeWrites(const std::vector<std::string>& writes,
                                               const std::string& word) {
  for (std::size_t i = 0; i < writes.size(); ++i)
    if (writes[i] == word) return std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(i), writes.end());
  return {};
}

inline void CheckReceive(const TRecordList& list, const std::vector<std::string>& exchange,
                         const std::string& word, const SimPort& port, bool ok) {
  // The request word goes again only while nothing is stored (record 1's
  // first ACK unheard): the count starts over after the last one, and record
  // 1 may then come to a NAK before any ACK asked for it.
  std::uint64_t acks = 0;
  bool askedAgain = false;
  for (const std::string& w : exchange) {
    if (w == word && acks > 0) askedAgain = true;
    acks = w == word ? 0 : acks + (w == "ACK\r");
  }
  // A record is stored before the ACK that asks for the next one; OVER
  // among the answers owed to the last one's NAKs ends the transfer before
  // that ACK (with its own NAK, right after those).
  const bool overAmongOwed =
      ok && exchange.size() >= 2 && exchange.back() == "NAK\r" && exchange[exchange.size() - 2] == "NAK\r";
  if (acks > 0)
    FUZZ_CHECK(list.Count() == acks - 1 || ((askedAgain || overAmongOwed) && list.Count() == acks),
               std::to_string(list.Count()) + " records, " + std::to_string(acks) + " ACKs");
  if (acks == 0) FUZZ_CHECK(list.Count() == 0, "records without an ACK");
  if (ok) FUZZ_CHECK(!exchange.empty() && exchange.back() == "NAK\r", "a receive ends with its NAK");

  const std::string heard = ToPc(port);
  const TRunSettings& s = RunSettings;
  for (const std::string& line : list.Lines()) {
    FUZZ_CHECK(line.size() >= s.Prefix.size() + s.Suffix.size() && StartsWith(line, s.Prefix) &&
                   line.compare(line.size() - s.Suffix.size(), s.Suffix.size(), s.Suffix) == 0,
               Printable(line));
    const std::string record = line.substr(s.Prefix.size(), line.size() - s.Prefix.size() - s.Suffix.size());
    FUZZ_CHECK(record.find('\r') == std::string::npos, Printable(record));
    if (s.FirstFieldOnly == 1) FUZZ_CHECK(record.find(',') == std::string::npos, Printable(record));
    FUZZ_CHECK(heard.find(record) != std::string::npos, "stored bytes never came: " + Printable(record));
  }
}

inline void CheckSend(const TRecordList& list, const std::vector<Event>& events, bool ok) {
  // From "%1" on: the frames of each record r after its "%r", each record at
  // most 100 times, records in order, then "OVER\r" once all were taken.
  std::size_t record = 0;
  std::uint64_t sendings = 0;
  bool over = false;
  for (const Event& e : events) {
    if (!e.write) {
      if (e.bytes.empty() || e.bytes[0] != '%') continue;
      FUZZ_CHECK(e.bytes == "%" + std::to_string(record + 1), "progress " + e.bytes + " after record " +
                                                                 std::to_string(record));
      ++record;
      sendings = 0;
      continue;
    }
    if (record == 0) continue;  // the opening and the handshake
    FUZZ_CHECK(!over, "a write after OVER");
    if (e.bytes == "OVER\r") {
      FUZZ_CHECK(record == list.Count() && ok, "OVER before the last record was taken");
      over = true;
      continue;
    }
    FUZZ_CHECK(e.bytes == BuildSendFrame(list[record - 1]), "not the frame of record " + std::to_string(record) +
                                                               ": " + Printable(e.bytes));
    FUZZ_CHECK(++sendings <= kSendsPerRecord, "a record sent more than 100 times");
  }
  FUZZ_CHECK(over == (ok && list.Count() > 0), "a send succeeded without OVER, or OVER without success");
}

inline bool IsExitZero(const std::vector<std::string>& texts) {
  bool ok = false;
  for (const std::string& t : texts) {
    if (StartsWith(t, "ERR:")) return false;
    ok = ok || StartsWith(t, "Transmisja OK");
  }
  return ok;
}
