// Simulated time and a simulated serial line for the link's tests.
//
//   SimPlatform  a Platform whose clock moves only when the code waits
//                (PumpMessages, Sleep) or reads; counts dispatch turns;
//                OpenComm hands out the SimPorts attached to it by name;
//                LastOpenFailure: no device for a name not attached, busy
//                for a port already open, else what the test set
//   SimPort      a CommPort that records every call, fails calls on demand
//                and has a peer on its far side
//   SimPeer      the far side: told every byte the PC writes (with the time
//                and the port's rate) and every DTR/RTS switch; answers with
//                bytes toward the PC, each with its arrival time
//   ScriptPeer   a SimPeer from a script: "once the PC has written X, reply
//                Y d ms later"
//
// Time model, kept simple on purpose: writing takes no time, so a byte
// written at t reaches the peer at t and WaitCommEvent returns at once. A
// read moves the clock to the earlier of the next byte's arrival and the end
// of its time-out, as the Win32 read time-outs say.
//
// Line rates: a byte toward the PC may name the rate it is sent at; it is
// received only if the port is set to that rate when it arrives, and is
// lost otherwise (marked lost in the wire log). Rate 0 always gets through.
//
// A hang ends the test program at once, with a message on stderr saying
// why, rather than at CTest's time-out minutes later: the clock run past
// its bound (SetTimeBoundMs), or standing still while the code goes on
// calling the clock or the port (a loop that never waits).
//
// Usage:
//   SimPlatform sim;  SetPlatform(&sim);
//   SimPort port(sim);  sim.Attach("COM3:", port);
//   MyDock dock;  port.SetPeer(&dock);         // or port.Arrive("ACK\r", 40)
//   auto p = OpenCollectorPort(Direction::Receive, 3, 115200, sink);
//   EXPECT_EQ(port.CallLog(), (std::vector<std::string>{"Open", "SetupComm 1024 2048", ...}));
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/comm.h"

class SimPort;

class SimPlatform : public Platform {
 public:
  // The simulated time, in ms since the test began.
  std::uint64_t NowMs() const { return now_; }
  void AdvanceTo(std::uint64_t ms);
  // TickCount at time 0, so a test can start just before the wrap.
  void SetTickStart(std::uint32_t tick) { tickStart_ = tick; }
  // A counter that moves in coarse steps (the classic 10 or 16 ms); 1 by default.
  void SetTickStep(std::uint32_t ms) { SetTickStepUs(std::uint64_t{ms} * 1000); }
  // Steps of a fraction of a millisecond, as Windows' default 15.625 ms: the
  // counter then shows the step's start rounded down (0, 15, 31, 46, ...).
  void SetTickStepUs(std::uint64_t us) { tickStepUs_ = us == 0 ? 1000 : us; }
  // The longest one PumpMessages call blocks before it returns (a message
  // coming in ends a block early); 0 means no limit.
  void SetMaxBlockMs(std::uint32_t ms) { maxBlockMs_ = ms; }
  std::uint64_t DispatchTurns() const { return turns_; }
  // The simulated time past which the test is taken to hang; 0: none. By
  // default two hours, far beyond any transfer the tests make.
  void SetTimeBoundMs(std::uint64_t ms) { timeBoundMs_ = ms; }
  // The calls of the clock and the port at one instant past which the test
  // is taken to spin.
  static constexpr std::uint64_t kMostCallsAtOneInstant = 100'000;
  // Runs on every dispatch turn, as a window handler would inside a wait.
  std::function<void()> onDispatch;

  // OpenComm of the port Windows names deviceName (CollectorDeviceName)
  // hands out this port while it is not open.
  void Attach(const std::string& deviceName, SimPort& port);
  // The Windows name of every port OpenComm was asked for, in order.
  const std::vector<std::string>& OpenedNames() const { return openedNames_; }
  // What LastOpenFailure says after an open made to fail (SimPort::Fail).
  void SetOpenFailure(OpenFailure failure) { openFailure_ = std::move(failure); }
  // What LastPortFault says: the device of the port opened last went away.
  void SetPortFault(OpenFailure fault) { portFault_ = std::move(fault); }

  std::uint32_t TickCount() override;
  void PumpMessages(std::uint32_t maxBlockMs) override;
  void Sleep(std::uint32_t ms) override;
  std::unique_ptr<CommPort> OpenComm(int portNumber) override;
  OpenFailure LastOpenFailure() const override { return lastFailure_; }
  OpenFailure LastPortFault() const override { return portFault_; }

 private:
  friend class SimPort;
  // One more call of the clock or the port at this instant.
  void Called();
  [[noreturn]] void Hang(const std::string& why) const;

  std::uint64_t timeBoundMs_ = 2 * 3600 * 1000;
  std::uint64_t callsAtNow_ = 0;
  OpenFailure openFailure_;
  OpenFailure portFault_;
  OpenFailure lastFailure_;
  std::uint64_t now_ = 0;
  std::uint32_t tickStart_ = 0;
  std::uint64_t tickStepUs_ = 1000;
  std::uint32_t maxBlockMs_ = 0;
  std::uint64_t turns_ = 0;
  std::uint64_t idleTurns_ = 0;
  std::map<std::string, SimPort*> ports_;
  std::vector<std::string> openedNames_;
};

struct PeerByte {
  std::uint64_t atMs = 0;      // when it has arrived at the PC
  std::uint8_t byte = 0;
  std::uint32_t lineRate = 0;  // the rate it is sent at; 0: any
};

class SimPeer {
 public:
  virtual ~SimPeer() = default;
  // The PC wrote byte; it reached the far side at atMs, sent at lineRate
  // (the port's rate at the time, 8 data bits, no parity, 1 stop bit).
  virtual std::vector<PeerByte> OnPcByte(std::uint8_t byte, std::uint64_t atMs,
                                         std::uint32_t lineRate) = 0;
  // DTR or RTS was switched at atMs; both lines as they now are.
  virtual std::vector<PeerByte> OnModemLines(bool /*dtr*/, bool /*rts*/, std::uint64_t /*atMs*/) {
    return {};
  }
};

class ScriptPeer : public SimPeer {
 public:
  // Once the bytes written since the previous step end with `after`, the
  // reply goes out: its first byte arrives delayMs after the PC's last byte,
  // the others gapMs apart. Steps play in order, each once.
  ScriptPeer& Then(std::string after, std::string reply, std::uint32_t delayMs = 0,
                   std::uint32_t gapMs = 0, std::uint32_t lineRate = 0);
  bool Finished() const { return next_ == steps_.size(); }
  // Every byte the PC wrote.
  const std::string& Heard() const { return heard_; }

  std::vector<PeerByte> OnPcByte(std::uint8_t byte, std::uint64_t atMs,
                                 std::uint32_t lineRate) override;

 private:
  struct Step {
    std::string after, reply;
    std::uint32_t delayMs, gapMs, lineRate;
  };
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::string heard_;
  std::string sinceStep_;
};

enum class SimCall {
  Open, SetupComm, SetCommMask, EscapeCommFunction, GetCommState, SetCommState,
  SetCommTimeouts, ReadFile, WriteFile, WaitCommEvent, Close,
};

struct SimCallRecord {
  SimCall call;
  std::uint64_t atMs;  // when the call began
  std::string text;    // as CallLog shows it
};

struct WireByte {
  bool toPc;
  std::uint64_t atMs;  // written at, or arrived at
  std::uint8_t byte;
  std::uint32_t lineRate;
  bool lost;           // sent toward the PC at a rate the port was not set to
  bool operator==(const WireByte&) const = default;
};

class SimPort : public CommPort {
 public:
  explicit SimPort(SimPlatform& platform);

  void SetPeer(SimPeer* peer) { peer_ = peer; }
  // Bytes toward the PC with no peer involved: the first arrives at atMs,
  // the others gapMs apart.
  void Arrive(std::string_view bytes, std::uint64_t atMs, std::uint32_t gapMs = 0,
              std::uint32_t lineRate = 0);

  // Makes the nth call (1-based, counting every call of that kind) fail;
  // nth 0 makes every call of that kind fail.
  void Fail(SimCall call, int nth = 0);
  // The device goes away at atMs: from then on reads, writes, waits and
  // line switches fail.
  void VanishAt(std::uint64_t atMs) { vanishAt_ = atMs; }
  // Each write hands over at most this many bytes and succeeds short.
  void LimitWrites(std::uint32_t maxBytes) { writeLimit_ = maxBytes; }
  // SetCommState refuses this rate, as a driver refuses one it cannot set.
  void RefuseRate(std::uint32_t rate) { refusedRates_.push_back(rate); }
  void SetState(const Dcb& dcb);

  // Every call as text, in order: "SetupComm 1024 2048", "SetCommMask EV_TXEMPTY",
  // "EscapeCommFunction SETRTS", "GetCommState", "SetCommState baud=9600
  // parity=n data=8 stop=1", "SetCommTimeouts MAXDWORD 0 250 0 0",
  // "ReadFile 1 -> 0x0F" (or "-> none"), "WriteFile \x0F @9600",
  // "WaitCommEvent", "Close"; a failed call ends in " -> fails", a short
  // write in " -> n".
  std::vector<std::string> CallLog(bool withReads = true) const;
  // Off: calls are no longer recorded (CallLog and Calls keep what they
  // hold), which keeps long transfers cheap; the wire is still recorded.
  void RecordCalls(bool on) { recordCalls_ = on; }
  const std::vector<SimCallRecord>& Calls() const { return calls_; }
  const std::vector<WireByte>& Wire() const { return wire_; }
  // Every byte the PC wrote.
  std::string Written() const;
  std::size_t PendingToPc() const { return inbox_.size(); }

  const Dcb& State() const { return state_; }
  const CommTimeouts& Timeouts() const { return timeouts_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  bool IsOpen() const { return open_; }
  int Opens() const { return opens_; }

  bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool SetCommMask(std::uint32_t mask) override;
  bool EscapeCommFunction(CommEscape func) override;
  bool GetCommState(Dcb& dcb) override;
  bool SetCommState(const Dcb& dcb) override;
  bool SetCommTimeouts(const CommTimeouts& timeouts) override;
  bool ReadFile(std::uint8_t* buffer, std::uint32_t toRead, std::uint32_t& read) override;
  bool WriteFile(const std::uint8_t* buffer, std::uint32_t toWrite,
                 std::uint32_t& written) override;
  bool WaitCommEvent(std::uint32_t& events) override;

 private:
  friend class SimPlatform;
  friend class SimPortHandle;
  void MarkOpen();
  void Close();
  bool Failing(SimCall call);
  bool Vanished() const;
  void Record(SimCall call, std::uint64_t atMs, std::string text);
  void Enqueue(const std::vector<PeerByte>& bytes);
  std::uint32_t RateAt(std::uint64_t atMs) const;

  SimPlatform& platform_;
  SimPeer* peer_ = nullptr;
  std::deque<PeerByte> inbox_;  // by arrival time
  std::map<SimCall, int> callCounts_;
  std::vector<std::pair<SimCall, int>> failures_;
  std::optional<std::uint64_t> vanishAt_;
  std::optional<std::uint32_t> writeLimit_;
  std::vector<std::uint32_t> refusedRates_;
  std::vector<SimCallRecord> calls_;
  std::vector<WireByte> wire_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> rateHistory_;
  Dcb state_{9600, 8, kNoParity, kOneStopBit};
  CommTimeouts timeouts_{};
  std::uint32_t mask_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  bool open_ = false;
  int opens_ = 0;
  bool recordCalls_ = true;
};

// "baud=9600 parity=n data=8 stop=1" for a block: the form BuildCommDCB reads.
std::string DcbText(const Dcb& dcb);
// Bytes as a readable text: \r, \n, \\ and \xNN for other non-printing bytes.
std::string EscapeBytes(std::string_view bytes);
