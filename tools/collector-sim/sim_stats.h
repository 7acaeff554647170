// The simulated collector's counts, and the one line that reports them:
// its keys are read by the tests and the soak and VM scripts.
#pragma once

#include <cstdint>
#include <string>

struct CollectorStats {
  // Traffic.
  std::uint64_t bytesIn = 0;       // from the PC, all of them
  std::uint64_t bytesOut = 0;      // toward the PC, faults applied
  std::uint64_t lostRateIn = 0;    // PC bytes at a rate nobody listened at
  std::uint64_t lostRateOut = 0;   // told by NoteLostToPc
  std::uint64_t ignoredLines = 0;  // lines the collector had no use for
  // Sessions.
  std::uint64_t handshakes = 0;    // request words answered
  std::uint64_t sessionsDone = 0;  // ended by OVER (either way) or FULL
  // Receive direction (collector to PC).
  std::uint64_t recordsSent = 0;     // frames sent for the first time
  std::uint64_t framesResent = 0;    // frames sent again on NAK
  std::uint64_t recordsDelivered = 0;// frames the PC acknowledged
  std::uint64_t naksIn = 0;          // NAKs received
  std::uint64_t oversSent = 0;
  // Send direction (PC to collector).
  std::uint64_t framesIn = 0;      // frame lines received
  std::uint64_t recordsStored = 0;
  std::uint64_t badFrames = 0;     // answered with the bad-frame reply
  std::uint64_t resendsIn = 0;     // frames the PC sent again
  std::uint64_t duplicates = 0;    // stored twice after an impaired ACK
  std::uint64_t fullSent = 0;
  std::uint64_t oversIn = 0;
  // Dock.
  std::uint64_t dockProbes = 0;    // probes answered
  std::uint64_t dockPrograms = 0;  // programming sequences completed
  std::uint32_t lineRate = 0;      // the rate the collector talks at now
  // Faults injected, by the name of the fault (SimFaults).
  struct InjectedFaults {
    std::uint64_t corruptFrame = 0;
    std::uint64_t corruptFrameIn = 0;
    std::uint64_t dropIn = 0;
    std::uint64_t dropOut = 0;
    std::uint64_t damageIn = 0;   // bytes
    std::uint64_t damageOut = 0;  // bytes
    std::uint64_t splitIn = 0;    // bytes made a CR
    std::uint64_t splitOut = 0;
    std::uint64_t mergeIn = 0;    // CRs made another byte
    std::uint64_t mergeOut = 0;
    std::uint64_t late = 0;
    std::uint64_t noHandshake = 0;
    std::uint64_t handshakeText = 0;
    std::uint64_t silent = 0;
    std::uint64_t full = 0;
    std::uint64_t corruptAck = 0;
    std::uint64_t hangup = 0;
  } injected;

  // Every count above as "key=value" pairs joined by blanks.
  std::string Summary() const;
};
