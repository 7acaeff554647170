// The fixture of the transfers' tests: a collector that answers every line
// from a script, behind an IR dock on a simulated line, and the helpers that
// build its frames and read back what went over the line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "link/wire.h"
#include "polish/cp1250.h"
#include "runcontrol/recordlist.h"
#include "support/link_rig.h"
#include "support/sim_platform.h"

inline constexpr int kBaud = 115200;
// What the PC writes to a dock at 9600 before the collector hears anything:
// the probe byte, then 0x07, the digit of 115200 and "Q".
inline const std::string kDockBytes = "\x0F\x07" "6Q";
inline const std::string kDockStatus = "9600:  <15 :115200";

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
inline std::string RxFrame(const std::string& record, char lead = 'L') {
  const std::string body = lead + record;
  const Checksum sum = RecordChecksum(body);
  return body + static_cast<char>(sum.low) + static_cast<char>(sum.high) + "\r";
}

inline std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

inline std::vector<std::string> Texts(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<std::string> Progress(int from, int to, int times = 1) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n)
    for (int k = 0; k < times; ++k) out.push_back("%" + std::to_string(n));
  return out;
}

inline std::vector<std::string> Lines(const TRecordList& list) { return list.Lines(); }

// For every write that begins with `text`, the time from the write to the
// next read.
inline std::vector<std::uint64_t> ReadDelaysAfter(const SimPort& port, const std::string& text) {
  std::vector<std::uint64_t> out;
  const auto& calls = port.Calls();
  for (auto it = calls.begin(); it != calls.end(); ++it) {
    if (it->call != SimCall::WriteFile || it->text.rfind("WriteFile " + text, 0) != 0) continue;
    const auto read = std::find_if(it, calls.end(), [](const SimCallRecord& c) { return c.call == SimCall::ReadFile; });
    if (read != calls.end()) out.push_back(read->atMs - it->atMs);
  }
  return out;
}

inline const std::string kFellSilent = "INFO: Kolektor przestał odpowiadać"_w1250;
