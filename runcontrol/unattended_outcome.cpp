#include "runcontrol/unattended_outcome.h"

#include "polish/cp1250.h"

RunOutcome OutcomeOf(const TransferResult& transfer, bool interrupted) {
  if (interrupted) return RunOutcome::Interrupted;
  switch (transfer.end) {
    // The opening's error of a port set-up it went on without still keeps
    // the run from exit 0; it has always been told as a possible copy.
    case TransferEnd::Done: return transfer.setupRefused ? RunOutcome::PossibleCopy : RunOutcome::Success;
    case TransferEnd::DonePossibleCopy: return RunOutcome::PossibleCopy;
    case TransferEnd::CollectorNotReady: return RunOutcome::CollectorSilent;
    case TransferEnd::PortFault: return RunOutcome::PortFault;
    // Refused before the port is touched: the base file is at fault.
    case TransferEnd::ListRefused: return RunOutcome::FileFault;
    case TransferEnd::FailedFromSilence:
    case TransferEnd::FailedFromRefusals:
    case TransferEnd::Stopped:
    case TransferEnd::EmptyList: break;
  }
  return RunOutcome::FailedMidway;
}

void SayWhatToCheck(RunOutcome outcome, const StatusSink& sink) {
  if (outcome == RunOutcome::CollectorSilent)
    sink("INFO: Sprawdź, czy kolektor jest w trybie transmisji i w doku, a także kabel, "
         "numer portu (vendrix --ports) i prędkość"_w1250);
  if (outcome == RunOutcome::FileInUse)
    sink("INFO: Poczekaj, aż tamta kopia programu skończy, albo podaj inny plik"_w1250);
}
