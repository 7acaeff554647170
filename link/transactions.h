// The two transfers. Each opens the port, runs its handshake and record
// exchange, closes the port on every path out, and returns baud on success
// and 0 otherwise.
#pragma once

#include "link/sink.h"
#include "runcontrol/recordlist.h"

// Set at shutdown: a running transaction ends at its next check.
extern bool StopRequested;

int ReceiveRecords(int portNumber, int baud, TRecordList& list, const StatusSink& sink);
int SendRecords(int portNumber, int baud, const TRecordList& list, const StatusSink& sink);
