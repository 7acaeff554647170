// The send of a base file as the window and the unattended run both make
// it, and the report of a file that failed, which both give.
#pragma once

#include <functional>
#include <optional>

#include "files/file_error.h"
#include "link/sink.h"
#include "link/transactions.h"
#include "runcontrol/recordlist.h"

// One transfer of the list to port at baud, its texts on sink.
using SendCall = std::function<TransferResult(int port, int baud, const StatusSink& sink)>;
// Makes the transfer and returns what send returned: the caller chooses the
// port, the rate and the sink, and what holds while it runs (the window's
// buttons disabled; the unattended run's interrupts).
using TransferScope = std::function<TransferResult(const SendCall& send)>;

// The list emptied and filled by load, which returns false once it has said
// that the file could not be read (or throws for the caller to say it). A
// base refused or without a record is said on sink and not sent: nothing
// is returned, the port untouched. The note of records holding a "?" goes
// before the transfer, whose end is returned.
std::optional<TransferResult> SendBase(TRecordList& list, const std::function<bool(TRecordList&)>& load,
                                       const StatusSink& sink, const TransferScope& scope);

// The error of a base file that could not be read, or of a data file that
// could not be written, then where and why when that is known.
void ReportCannotRead(const StatusSink& sink, const FileError* error);
void ReportCannotWrite(const StatusSink& sink, const FileError* error);
