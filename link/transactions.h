// The two transfers. Each opens the port, runs its handshake and record
// exchange, closes the port on every path out, and returns baud on success
// and 0 otherwise; a failed one ends with the line of a port whose device
// went away during it (OpenFailureText), when it did. Where they depart from the plain exchange on a noisy
// line, and why: docs/noisy-line.md.
#pragma once

#include <atomic>

#include "link/sink.h"
#include "runcontrol/recordlist.h"

// Set at shutdown or by an interrupt: a running transaction ends at its next
// check. Atomic and lock-free, so a signal handler or the Windows console's
// handler thread may set it.
extern std::atomic<bool> StopRequested;
static_assert(std::atomic<bool>::is_always_lock_free);

int ReceiveRecords(int portNumber, int baud, TRecordList& list, const StatusSink& sink);
int SendRecords(int portNumber, int baud, const TRecordList& list, const StatusSink& sink);
