// The simulated collector's host on a pseudo-terminal: the PC's bytes read
// from the master side with the wall clock's time and the rate the PC set,
// the collector's bytes delivered when due at that rate (through a UART's
// receive FIFO when asked), and the PC's close of the port noticed. On a
// terminal device of its own (--device: slave -1) the line tells no rate
// and no close: each byte is heard at the rate its receiver listens at.
//
//   PtyHost          the loop around one CollectorSim
//   ReadWholeFile    a file's bytes
//   WriteFileAtomic  a file replaced whole, never half-written
#pragma once

#include <signal.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "tools/collector-sim/collector_sim.h"
#include "tools/collector-sim/sim_options.h"

bool ReadWholeFile(const std::string& path, std::string& text);
bool WriteFileAtomic(const std::string& path, const std::string& text);

class PtyHost {
 public:
  PtyHost(const SimOptions& options, int master, int slave, std::ofstream* trace)
      : options_(options), sim_(options.config), master_(master), slave_(slave), trace_(trace) {
    if (trace_ != nullptr) {
      sim_.SetTrace([this](const std::string& line) { *trace_ << line << '\n'; });
    }
  }

  // Runs until an end condition; returns its name ("sessions", "idle",
  // "hangup", "signal", "error"). wakeFd becomes readable when signalled
  // was set; closeFd, when not -1, when the PC closes the slave.
  std::string Run(int wakeFd, int closeFd, const volatile sig_atomic_t& signalled);
  const CollectorSim& Sim() const { return sim_; }
  bool SaveStore();

 private:
  void ReadInput();
  void TakeOutput();
  void Deliver(std::uint64_t now);
  bool Flushed(std::uint64_t now) const;
  void ReleaseHeld(bool closed);
  void PortClosed();
  void Note(const std::string& what);
  std::uint32_t HeardRate(std::uint8_t byte, std::uint64_t now);
  void AfterHeard(std::uint8_t byte, std::uint64_t now, std::uint64_t probesBefore);

  const SimOptions& options_;
  CollectorSim sim_;
  int master_;
  int slave_;
  std::ofstream* trace_;
  std::deque<SimByte> pending_;
  std::vector<SimByte> batch_;
  std::string unwritten_;  // due bytes the terminal would not take yet
  // Due bytes in the PC's receive FIFO (--fifo), not yet handed over, and
  // when the FIFO's time-out hands them over anyway.
  std::string fifo_;
  std::uint64_t fifoTimeoutUs_ = 0;
  std::uint64_t lastWriteUs_ = 0;  // when bytes last went to the terminal
  std::uint64_t lastInput_ = 0;
  std::uint32_t lastRate_ = 0;
  bool failed_ = false;
  // Bytes read right after the terminal's rate changed (see ReadInput).
  struct HeldByte {
    std::uint8_t value;
    std::uint64_t at;
    std::uint32_t rate;
  };
  bool seesClose_ = false;
  bool holding_ = false;
  std::vector<HeldByte> held_;
  std::uint32_t rateBefore_ = 0;
  std::uint64_t holdUntil_ = 0;
  // On a device: bytes of the dock's programming still expected after a
  // probe it answered, and until when.
  int dockProgramming_ = 0;
  std::uint64_t dockProgrammingUntil_ = 0;
  bool heardAny_ = false;
  std::uint64_t lastHeardUs_ = 0;
};
