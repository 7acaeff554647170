// Opening the collector's port: exclusive open, queues, modem lines, the IR
// dock search at the four trial rates, the target rate and the direction's
// time-outs.
#pragma once

#include <memory>
#include <string>

#include "link/comm.h"
#include "link/sink.h"

enum class Direction { Send, Receive };

// "INFO: COM2 = /dev/ttyUSB0: " and the reason (without " = " and a device
// where the port's name is the device); also said after a transfer whose
// port's device went away during it.
std::string OpenFailureText(int portNumber, const OpenFailure& failure);

// The open port, or nullptr once the failure has been reported: the error,
// then a line saying why (OpenFailureText). A port
// number outside 1..999 names no device and fails as an open does. A port
// that refused every set of time-outs, the probes' and the direction's, is
// closed after the report: no read on it could be trusted to return.
// setupRefused, when given, tells whether the port refused part of its
// set-up (its state, mode or the direction's time-outs) and was kept all
// the same, its error said.
std::unique_ptr<CommPort> OpenCollectorPort(Direction direction, int portNumber, int rate,
                                            const StatusSink& sink, bool* setupRefused = nullptr);

struct ProbeResult {
  int rate = 0;  // the target rate when a dock answered, else 0
  // "9600:  <15 :115200" when a dock answered, "9600:  <0" for another
  // byte, "9600:  <-1" when no byte came back or the read failed.
  std::string statusLine;
  // The probe's read time-outs were taken. When they were refused the probe
  // does not read: a port whose time-outs were never set may block a read
  // for good.
  bool timeoutsSet = false;
};

ProbeResult ProbeIrDock(CommPort& port, int trialRate, int targetRate);
