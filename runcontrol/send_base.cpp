/*
 * Empties and loads the list, stops with nothing returned when there is nothing to send, and
 * otherwise lets scope run SendRecords with the port, rate and sink it chooses.
 */
#include "runcontrol/send_base.h"

#include "link/transactions.h"

std::optional<TransferResult> SendBase(TRecordList& list, const std::function<bool(TRecordList&)>& load,
                                       const StatusSink& sink, const TransferScope& scope) {
  list.Clear();
  try {
    // A refusal is reported here; a RecordListError out of load passes on to the caller.
    if (!load(list)) return std::nullopt;
  } catch (const BaseFileRefused& e) {
    sink(e.what());
    return std::nullopt;
  }
  // Nothing to send is no transfer: the collector would be left waiting for
  // records that never come.
  if (list.Count() == 0) {
    sink(EmptyBaseText());
    return std::nullopt;
  }
  if (list.UnmappedRecords() > 0) sink(UnmappedRecordsText(list.UnmappedRecords()));
  // The list is held by reference, so scope must not keep this call beyond the list's life.
  return scope([&list](int port, int baud, const StatusSink& transferSink) {
    return SendRecords(port, baud, list, transferSink);
  });
}

void ReportCannotRead(const StatusSink& sink, const FileError* error) {
  sink(CannotReadBaseText());
  if (error) sink(FileErrorInfo(*error));
}

void ReportCannotWrite(const StatusSink& sink, const FileError* error) {
  sink(CannotWriteDataText());
  if (error) sink(FileErrorInfo(*error));
}
