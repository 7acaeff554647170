// The two transfers. Each opens the port, runs its handshake and record
// exchange, closes the port on every path out, and returns how it ended:
// the rate (baud on success, 0 otherwise) and the end below. A failed one
// ends with the line of a port whose device went away during it
// (OpenFailureText), when it did. Where they depart from the plain exchange
// on a noisy line, and why: docs/noisy-line.md.
#pragma once

#include <atomic>

#include "link/sink.h"
#include "runcontrol/recordlist.h"

// How a transfer ended. Its texts tell the user; this tells the code, which
// never reads it back from them.
enum class TransferEnd {
  Done,                // every record moved: "Transmisja OK"
  DonePossibleCopy,    // every record moved; an "ERR: " text names one the
                       // collector or the list may hold twice
  CollectorNotReady,   // the request word went unanswered twice
  PortFault,           // the port could not be had, or refused part of its
                       // set-up and the collector then did not answer
  ListRefused,         // a send list the collector cannot take: not sent
  FailedFromSilence,   // ended midway, the collector's last answer none
  FailedFromRefusals,  // ended midway on refused or garbled answers, or FULL
  Stopped,             // StopRequested: ended at its next check, nothing said
  EmptyList,           // a send of no record: the handshake, then nothing
};

struct TransferResult {
  int rate = 0;  // baud when the transfer went through, else 0
  TransferEnd end = TransferEnd::Stopped;
  // The opening said an "ERR: " text of a set-up the port refused, and went
  // on without it (OpenCollectorPort).
  bool setupRefused = false;
};

// Set at shutdown or by an interrupt: a running transaction ends at its next
// check. Atomic and lock-free, so a signal handler or the Windows console's
// handler thread may set it.
extern std::atomic<bool> StopRequested;
static_assert(std::atomic<bool>::is_always_lock_free);

TransferResult ReceiveRecords(int portNumber, int baud, TRecordList& list, const StatusSink& sink);
TransferResult SendRecords(int portNumber, int baud, const TRecordList& list, const StatusSink& sink);
