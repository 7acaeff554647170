/*
 * Simulates the platform and its serial ports on a clock that moves when the code waits, so long
 * time-outs cost no real time. OpenComm hands out a handle to an attached SimPort; what the code
 * writes goes byte by byte to the port's peer, whose replies wait in inbox_ until their time
 * comes. A read that finds nothing due moves the shared clock to the next byte or its time-out.
 * Calls and bytes are recorded for the test to inspect, and loops that never let time pass are
 * stopped.
 */
#include "support/sim_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

std::string Hex(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string Number(std::uint32_t v) { return v == kMaxDword ? "MAXDWORD" : std::to_string(v); }

const char* EscapeName(CommEscape f) {
  switch (f) {
    case CommEscape::SetRts: return "SETRTS";
    case CommEscape::ClrRts: return "CLRRTS";
    case CommEscape::SetDtr: return "SETDTR";
    case CommEscape::ClrDtr: return "CLRDTR";
  }
  return "?";
}

std::string MaskText(std::uint32_t mask) {
  return mask == kEvTxEmpty ? "EV_TXEMPTY" : std::to_string(mask);
}

}  // namespace

// For example 115200 baud, parity 0, 8 data bits and one stop bit give "baud=115200 parity=n
// data=8 stop=1". Values outside the known ones appear as numbers, so a bad block still shows in
// the log.
std::string DcbText(const Dcb& dcb) {
  static const char kParity[] = "noems";
  std::string parity = dcb.Parity < 5 ? std::string(1, kParity[dcb.Parity]) : std::to_string(dcb.Parity);
  std::string stop = dcb.StopBits == kOneStopBit     ? "1"
                     : dcb.StopBits == kOne5StopBits ? "1.5"
                     : dcb.StopBits == kTwoStopBits  ? "2"
                                                     : "?" + std::to_string(dcb.StopBits);
  return "baud=" + std::to_string(dcb.BaudRate) + " parity=" + parity +
         " data=" + std::to_string(dcb.ByteSize) + " stop=" + stop;
}

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // A backslash is doubled below, so a written backslash followed by r cannot be mistaken for a
    // carriage return.
    if (b == '\r') out += "\\r";
    else if (b == '\n') out += "\\n";
    else if (b == '\\') out += "\\\\";
    else if (b >= 0x20 && b < 0x7F) out += c;
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// --- SimPlatform -----------------------------------------------------------

void SimPlatform::AdvanceTo(std::uint64_t ms) {
  // The clock never runs back. A call that does not move it also leaves callsAtNow_ alone, so the
  // count in Called goes on growing.
  if (ms <= now_) return;
  now_ = ms;
  callsAtNow_ = 0;
  // A bound of 0 means no bound; standing exactly on the bound is still allowed.
  if (timeBoundMs_ != 0 && now_ > timeBoundMs_)
    Hang("the simulated clock passed its bound of " + std::to_string(timeBoundMs_) + " ms");
}

// TickCount, ReadFile and WriteFile count here, and AdvanceTo resets the count when time moves. A
// loop that polls them without waiting therefore ends in Hang.
void SimPlatform::Called() {
  if (++callsAtNow_ > kMostCallsAtOneInstant)
    Hang("the clock and the port were called " + std::to_string(kMostCallsAtOneInstant) +
         " times with the clock standing still: a loop that never waits");
}

void SimPlatform::Hang(const std::string& why) const {
  std::fprintf(stderr, "SimPlatform: %s, at %llu ms of simulated time; the test hangs and is ended here.\n",
               why.c_str(), static_cast<unsigned long long>(now_));
  std::fflush(stderr);
  // Unlike an exception, abort cannot be caught by the code under test, which might otherwise
  // carry on looping.
  std::abort();
}

std::uint32_t SimPlatform::TickCount() {
  Called();
  // Rounds the time down to a whole tick step, then to milliseconds. With a step of 15625 us, 20
  // ms reads as 15 and 32 ms as 31. The cast keeps the low 32 bits, so a large start value makes
  // the count wrap to 0. The step must not be 0.
  return static_cast<std::uint32_t>(tickStart_ + now_ * 1000 / tickStepUs_ * tickStepUs_ / 1000);
}

void SimPlatform::PumpMessages(std::uint32_t maxBlockMs) {
  ++turns_;
  // Runs before the clock moves, so the handler sees the time at which the turn began.
  if (onDispatch) onDispatch();
  // maxBlockMs_ caps the wait unless it is 0: a caller asking for 100 ms under a cap of 10 gets
  // 10, and needs ten turns to wait out its time.
  const std::uint32_t block = maxBlockMs_ != 0 ? std::min(maxBlockMs, maxBlockMs_) : maxBlockMs;
  // Simulated time stands still unless someone waits: a caller that keeps
  // pumping without blocking would never see its wait end.
  idleTurns_ = block == 0 ? idleTurns_ + 1 : 0;
  if (idleTurns_ > 100000) throw std::logic_error("SimPlatform: pumping without ever blocking");
  AdvanceTo(now_ + block);
}

void SimPlatform::Sleep(std::uint32_t ms) { AdvanceTo(now_ + ms); }

// Keeps a pointer only, so the port must outlive its use here. Attaching to the same name again
// replaces the earlier port.
void SimPlatform::Attach(const std::string& deviceName, SimPort& port) { ports_[deviceName] = &port; }

// An open instance of a SimPort: closing it (destroying it) closes the port,
// so the test keeps the port and its records after the code is done with it.
class SimPortHandle : public CommPort {
 public:
  explicit SimPortHandle(SimPort& port) : port_(port) {}
  ~SimPortHandle() override { port_.Close(); }
  bool SetupComm(std::uint32_t in, std::uint32_t out) override { return port_.SetupComm(in, out); }
  bool SetCommMask(std::uint32_t mask) override { return port_.SetCommMask(mask); }
  bool EscapeCommFunction(CommEscape f) override { return port_.EscapeCommFunction(f); }
  bool GetCommState(Dcb& dcb) override { return port_.GetCommState(dcb); }
  bool SetCommState(const Dcb& dcb) override { return port_.SetCommState(dcb); }
  bool SetCommTimeouts(const CommTimeouts& t) override { return port_.SetCommTimeouts(t); }
  bool ReadFile(std::uint8_t* b, std::uint32_t n, std::uint32_t& r) override {
    return port_.ReadFile(b, n, r);
  }
  bool WriteFile(const std::uint8_t* b, std::uint32_t n, std::uint32_t& w) override {
    return port_.WriteFile(b, n, w);
  }
  bool WaitCommEvent(std::uint32_t& e) override { return port_.WaitCommEvent(e); }

 private:
  // Not owned: the port must outlive the handle, whose destructor calls Close on it.
  SimPort& port_;
};

std::unique_ptr<CommPort> SimPlatform::OpenComm(int portNumber) {
  const std::string deviceName = CollectorDeviceName(portNumber);
  // Noted before the lookup, so attempts that fail are listed too.
  openedNames_.push_back(deviceName);
  const auto it = ports_.find(deviceName);
  if (it == ports_.end()) {
    lastFailure_ = {{}, OpenFaultText(OpenFault::NoDevice)};
    return nullptr;
  }
  SimPort& port = *it->second;
  // Exclusive, as share mode 0: a port already open is refused.
  if (port.IsOpen() || port.Failing(SimCall::Open)) {
    // A busy port is refused before Failing is asked, so that attempt does not count towards the
    // nth Open set to fail.
    lastFailure_ = port.IsOpen() ? OpenFailure{{}, OpenFaultText(OpenFault::Busy)} : openFailure_;
    port.Record(SimCall::Open, now_, "Open -> fails");
    return nullptr;
  }
  port.MarkOpen();
  return std::make_unique<SimPortHandle>(port);
}

// --- ScriptPeer ------------------------------------------------------------

ScriptPeer& ScriptPeer::Then(std::string after, std::string reply, std::uint32_t delayMs,
                             std::uint32_t gapMs, std::uint32_t lineRate) {
  // An empty text would match after any byte at all.
  if (after.empty()) throw std::invalid_argument("ScriptPeer: a step needs bytes to answer");
  steps_.push_back({std::move(after), std::move(reply), delayMs, gapMs, lineRate});
  return *this;
}

std::vector<PeerByte> ScriptPeer::OnPcByte(std::uint8_t byte, std::uint64_t atMs, std::uint32_t) {
  // heard_ keeps everything for the test, while sinceStep_ holds only what came after the last
  // answered step.
  heard_ += static_cast<char>(byte);
  sinceStep_ += static_cast<char>(byte);
  std::vector<PeerByte> out;
  // Once the script has run out, bytes are still heard but get no answer.
  if (next_ == steps_.size()) return out;
  const Step& step = steps_[next_];
  // The step fires when the bytes end with its text, whatever came before: "xxOK" answers a step
  // waiting for "OK", compared from position 2. Only the current step is tried, so steps fire
  // strictly in order.
  if (sinceStep_.size() < step.after.size() ||
      sinceStep_.compare(sinceStep_.size() - step.after.size(), step.after.size(), step.after) != 0)
    return out;
  // With the last byte heard at 100 ms, a delay of 20 and a gap of 5, a two-byte reply arrives at
  // 120 and 125 ms.
  for (std::size_t i = 0; i < step.reply.size(); ++i)
    out.push_back({atMs + step.delayMs + i * step.gapMs, static_cast<std::uint8_t>(step.reply[i]),
                   step.lineRate});
  // Bytes that completed one step must not help to complete the next.
  sinceStep_.clear();
  ++next_;
  return out;
}

// --- SimPort ---------------------------------------------------------------

SimPort::SimPort(SimPlatform& platform) : platform_(platform) {
  // An entry from time 0 means RateAt always has a rate to start from.
  rateHistory_.push_back({0, state_.BaudRate});
}

void SimPort::MarkOpen() {
  open_ = true;
  ++opens_;
  Record(SimCall::Open, platform_.NowMs(), "Open");
}

// Bytes in inbox_, the line state and the time-outs are left as they are, so the next opening
// finds them.
void SimPort::Close() {
  open_ = false;
  Record(SimCall::Close, platform_.NowMs(), "Close");
}

void SimPort::Arrive(std::string_view bytes, std::uint64_t atMs, std::uint32_t gapMs,
                     std::uint32_t lineRate) {
  std::vector<PeerByte> out;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out.push_back({atMs + i * gapMs, static_cast<std::uint8_t>(bytes[i]), lineRate});
  Enqueue(out);
}

// Keeps inbox_ sorted by arrival time, whatever order the bytes are queued in. ReadFile relies on
// this, since it looks only at the front.
void SimPort::Enqueue(const std::vector<PeerByte>& bytes) {
  for (const PeerByte& b : bytes) {
    // After every byte that arrives no later: equal times keep their order.
    const auto at = std::upper_bound(inbox_.begin(), inbox_.end(), b.atMs,
                                     [](std::uint64_t t, const PeerByte& q) { return t < q.atMs; });
    inbox_.insert(at, b);
  }
}

void SimPort::Fail(SimCall call, int nth) { failures_.push_back({call, nth}); }

void SimPort::SetState(const Dcb& dcb) {
  state_ = dcb;
  // Entries are added in time order because the clock never runs back; RateAt depends on that.
  rateHistory_.push_back({platform_.NowMs(), dcb.BaudRate});
}

// Counts the call as well as judging it, so each port call must ask exactly once. Counting starts
// at 1 and covers failed calls: Fail(SimCall::WriteFile, 2) fails the second write alone, while 0
// in place of 2 fails every one. Callers put it first in their conditions so that the count
// advances even if another reason to fail holds.
bool SimPort::Failing(SimCall call) {
  const int n = ++callCounts_[call];
  return std::any_of(failures_.begin(), failures_.end(), [&](const auto& f) {
    return f.first == call && (f.second == 0 || f.second == n);
  });
}

bool SimPort::Vanished() const { return vanishAt_ && platform_.NowMs() >= *vanishAt_; }

void SimPort::Record(SimCall call, std::uint64_t atMs, std::string text) {
  if (!recordCalls_) return;
  calls_.push_back({call, atMs, std::move(text)});
}

std::uint32_t SimPort::RateAt(std::uint64_t atMs) const {
  // The last change at or before atMs wins. With 9600 from 0 and 115200 from 50 ms, a byte at 49
  // is taken at 9600 and one at 50 at 115200.
  std::uint32_t rate = rateHistory_.front().second;
  for (const auto& [from, r] : rateHistory_)
    if (from <= atMs) rate = r;
  return rate;
}

std::vector<std::string> SimPort::CallLog(bool withReads) const {
  std::vector<std::string> out;
  for (const SimCallRecord& c : calls_)
    if (withReads || c.call != SimCall::ReadFile) out.push_back(c.text);
  return out;
}

std::string SimPort::Written() const {
  std::string out;
  for (const WireByte& w : wire_)
    if (!w.toPc) out += static_cast<char>(w.byte);
  return out;
}

bool SimPort::SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) {
  const bool fail = Failing(SimCall::SetupComm);
  Record(SimCall::SetupComm, platform_.NowMs(),
         "SetupComm " + std::to_string(inQueue) + " " + std::to_string(outQueue) + (fail ? " -> fails" : ""));
  return !fail;
}

bool SimPort::SetCommMask(std::uint32_t mask) {
  const bool fail = Failing(SimCall::SetCommMask);
  if (recordCalls_)
    Record(SimCall::SetCommMask, platform_.NowMs(), "SetCommMask " + MaskText(mask) + (fail ? " -> fails" : ""));
  if (fail) return false;
  mask_ = mask;
  return true;
}

bool SimPort::EscapeCommFunction(CommEscape func) {
  const bool fail = Failing(SimCall::EscapeCommFunction) || Vanished();
  Record(SimCall::EscapeCommFunction, platform_.NowMs(),
         std::string("EscapeCommFunction ") + EscapeName(func) + (fail ? " -> fails" : ""));
  if (fail) return false;
  switch (func) {
    case CommEscape::SetRts: rts_ = true; break;
    case CommEscape::ClrRts: rts_ = false; break;
    case CommEscape::SetDtr: dtr_ = true; break;
    case CommEscape::ClrDtr: dtr_ = false; break;
  }
  // The peer hears both levels after every successful call, even one that changed nothing, and may
  // answer with bytes.
  if (peer_) Enqueue(peer_->OnModemLines(dtr_, rts_, platform_.NowMs()));
  return true;
}

bool SimPort::GetCommState(Dcb& dcb) {
  const bool fail = Failing(SimCall::GetCommState);
  Record(SimCall::GetCommState, platform_.NowMs(), fail ? "GetCommState -> fails" : "GetCommState");
  if (fail) return false;
  dcb = state_;
  return true;
}

bool SimPort::SetCommState(const Dcb& dcb) {
  // A driver refuses a block it cannot set: no rate, no sensible byte size.
  const bool fail = Failing(SimCall::SetCommState) || dcb.BaudRate == 0 || dcb.ByteSize < 5 ||
                    dcb.ByteSize > 8 ||
                    std::find(refusedRates_.begin(), refusedRates_.end(), dcb.BaudRate) != refusedRates_.end();
  Record(SimCall::SetCommState, platform_.NowMs(), "SetCommState " + DcbText(dcb) + (fail ? " -> fails" : ""));
  if (fail) return false;
  // Reached only by an accepted block; a refused one leaves the old rate in force.
  SetState(dcb);
  return true;
}

bool SimPort::SetCommTimeouts(const CommTimeouts& t) {
  const bool fail = Failing(SimCall::SetCommTimeouts);
  Record(SimCall::SetCommTimeouts, platform_.NowMs(),
         "SetCommTimeouts " + Number(t.ReadIntervalTimeout) + " " + Number(t.ReadTotalTimeoutMultiplier) +
             " " + Number(t.ReadTotalTimeoutConstant) + " " + Number(t.WriteTotalTimeoutMultiplier) + " " +
             Number(t.WriteTotalTimeoutConstant) + (fail ? " -> fails" : ""));
  if (fail) return false;
  timeouts_ = t;
  return true;
}

// The Win32 read time-outs, as the POSIX backend emulates them; the clock
// jumps instead of waiting.
bool SimPort::ReadFile(std::uint8_t* buffer, std::uint32_t toRead, std::uint32_t& read) {
  // A read that returns at once moves no time, so it has to count towards the limit on calls at
  // one instant.
  platform_.Called();
  read = 0;
  const std::uint64_t start = platform_.NowMs();
  const std::string head = recordCalls_ ? "ReadFile " + std::to_string(toRead) + " ->" : std::string();
  if (Failing(SimCall::ReadFile) || Vanished()) {
    Record(SimCall::ReadFile, start, head + " fails");
    return false;
  }
  const CommTimeouts& t = timeouts_;
  // This setting means: take what has already arrived and never wait.
  const bool immediate = t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
                         t.ReadTotalTimeoutConstant == 0;
  // This one waits up to the constant for a first byte and returns with that byte alone, even if
  // more are due.
  const bool firstByte = t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
                         t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxDword;
  // Stays empty when no total time-out is set. Otherwise a multiplier of 2, a constant of 50 and
  // 10 bytes asked for give start + 70 ms.
  std::optional<std::uint64_t> deadline;
  if (immediate) deadline = start;
  else if (firstByte) deadline = start + t.ReadTotalTimeoutConstant;
  else if (const std::uint64_t total = std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead +
                                       t.ReadTotalTimeoutConstant;
           total != 0)
    deadline = start + total;
  const bool hasInterval =
      !immediate && !firstByte && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
  std::uint64_t lastByte = start;

  std::string got;
  bool failed = false;
  while (read < toRead) {
    if (!inbox_.empty() && inbox_.front().atMs <= platform_.NowMs()) {
      const PeerByte b = inbox_.front();
      inbox_.pop_front();
      // The rate when the byte arrived counts, not the rate now: the port may have been switched
      // while the byte waited in inbox_.
      const std::uint32_t rate = RateAt(b.atMs);
      // A byte sent at another rate is dropped for the reader but still noted in wire_ as lost. It
      // neither fills the buffer nor restarts the interval. A lineRate of 0 fits any rate.
      const bool lost = b.lineRate != 0 && b.lineRate != rate;
      wire_.push_back({true, b.atMs, b.byte, b.lineRate != 0 ? b.lineRate : rate, lost});
      if (lost) continue;
      buffer[read++] = b.byte;
      if (recordCalls_) got += " " + Hex(b.byte);
      lastByte = platform_.NowMs();
      if (firstByte) break;
      continue;
    }
    if (immediate) break;
    // The interval applies only once this call has a byte, and the earlier limit wins: a byte
    // taken at 105 ms with an interval of 20 and a deadline of 200 gives 125.
    std::optional<std::uint64_t> limit = deadline;
    if (hasInterval && read > 0)
      limit = limit ? std::min(*limit, lastByte + t.ReadIntervalTimeout) : lastByte + t.ReadIntervalTimeout;
    std::optional<std::uint64_t> next;
    if (!inbox_.empty()) next = inbox_.front().atMs;
    // Jumps to the next byte or the limit, whichever is sooner. A byte due exactly at the limit is
    // still delivered, because the loop then goes round once more. With neither a byte nor a limit
    // nothing could end the wait, hence the exception.
    std::uint64_t until = 0;
    if (limit && (!next || *next > *limit)) until = *limit;
    else if (next) until = *next;
    else throw std::logic_error("SimPort: a read without time-out would wait forever");
    // Losing the port during the wait fails the whole read, though read may already count bytes
    // taken before.
    if (vanishAt_ && *vanishAt_ <= until) {
      platform_.AdvanceTo(*vanishAt_);
      failed = true;
      break;
    }
    platform_.AdvanceTo(until);
    if (limit && until == *limit && (!next || *next > *limit)) break;
  }
  if (failed) {
    Record(SimCall::ReadFile, start, head + " fails");
    return false;
  }
  Record(SimCall::ReadFile, start, head + (got.empty() ? " none" : got));
  return true;
}

bool SimPort::WriteFile(const std::uint8_t* buffer, std::uint32_t toWrite, std::uint32_t& written) {
  platform_.Called();
  written = 0;
  const std::uint32_t rate = state_.BaudRate;
  std::string text;
  if (recordCalls_)
    text = "WriteFile " + EscapeBytes(std::string_view(reinterpret_cast<const char*>(buffer), toWrite)) + " @" +
           std::to_string(rate);
  if (Failing(SimCall::WriteFile) || Vanished()) {
    Record(SimCall::WriteFile, platform_.NowMs(), text + " -> fails");
    return false;
  }
  // A short write still succeeds, as a driver may take only part; the caller must look at written.
  const std::uint32_t n = writeLimit_ ? std::min(toWrite, *writeLimit_) : toWrite;
  if (n < toWrite) text += " -> " + std::to_string(n);
  Record(SimCall::WriteFile, platform_.NowMs(), text);
  // Writing takes no simulated time, so every byte of one call carries the same moment. Nothing
  // here checks Vanished() between bytes: if the peer hangs up midway, the rest of the call still
  // counts as written.
  for (std::uint32_t i = 0; i < n; ++i) {
    wire_.push_back({false, platform_.NowMs(), buffer[i], rate, false});
    if (peer_) Enqueue(peer_->OnPcByte(buffer[i], platform_.NowMs(), rate));
  }
  written = n;
  return true;
}

bool SimPort::WaitCommEvent(std::uint32_t& events) {
  events = 0;
  // Without transmit-empty in the mask a real wait would never end.
  const bool fail = Failing(SimCall::WaitCommEvent) || Vanished() || (mask_ & kEvTxEmpty) == 0;
  Record(SimCall::WaitCommEvent, platform_.NowMs(), fail ? "WaitCommEvent -> fails" : "WaitCommEvent");
  if (fail) return false;
  // Reports an empty transmitter at once, without moving the clock, since WriteFile has already
  // delivered its bytes.
  events = kEvTxEmpty;
  return true;
}
