// The fixture of the late-answer tests: a collector answering in order, as
// the real one does, with answers made late, lost or damaged and lines whose
// CR is lost; and the helpers that build its lists and count what was sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/wire.h"
#include "polish/cp1250.h"
#include "runcontrol/recordlist.h"
#include "support/sim_platform.h"
#include "unit/transactions_fixture.h"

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
  // The request word's ACK on time all the same: late only with records.
  bool promptHandshake = false;
  std::set<int> damaged;  // receive: frames sent damaged; send: frames taken as damaged (from 0)
  std::set<int> crInside;  // receive: frames sent with a CR for their second record byte (from 0)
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
    const bool requestWord = line == "GETD" || line == "METROL";
    if (requestWord) {
      // A request word starts over.
      current_ = 0;
      frameOut_ = false;
      answer = "ACK\r";
    } else if (line == "ACK" || line == "NAK") {
      if (line == "ACK" && frameOut_) ++current_;
      if (line == "NAK" && !frameOut_) return {};
      frameOut_ = current_ < records_.size();
      answer = frameOut_ ? RxFrame(records_[current_]) : "OVER\r";
      if (frameOut_) {
        const int frame = framesSent_++;
        if (damaged.count(frame)) answer[answer.size() - 2] ^= 0x55;
        if (crInside.count(frame)) answer[2] = '\r';
      }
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
    std::uint64_t at = (oneAtATime ? std::max(atMs, lineFree_) : atMs) + 2 +
                       (requestWord && promptHandshake ? 0 : allLate) + (late == lateAnswers.end() ? 0 : late->second);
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

inline std::vector<std::string> Numbered(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("r" + std::to_string(i));
  return out;
}

inline TRecordList ListOf(const std::vector<std::string>& lines) {
  TRecordList list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

inline long CountOf(const std::string& all, const std::string& text) {
  long n = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

inline const std::string kStoredTwice = "ERR: Kolektor zapisał rekord dwukrotnie. Rekord nr: "_w1250;

// The times of the writes that begin with `text`.
inline std::vector<std::uint64_t> WriteTimes(const SimPort& port, const std::string& text) {
  std::vector<std::uint64_t> out;
  for (const SimCallRecord& c : port.Calls())
    if (c.call == SimCall::WriteFile && c.text.rfind("WriteFile " + text, 0) == 0) out.push_back(c.atMs);
  return out;
}
