// How a transfer's end reads to a script and to the operator: the run's
// outcome (the exit code) and the lines after its errors that say what to
// check. The unattended run and the window's transfers both say them.
#pragma once

#include "link/sink.h"
#include "link/transactions.h"
#include "runcontrol/unattended.h"

// The outcome of a run whose transfer ended so; an interrupt that came
// during it outweighs the rest.
RunOutcome OutcomeOf(const TransferResult& transfer, bool interrupted = false);

// What to check, said after the error of an outcome the user must act on
// and whose error says nothing of it; nothing for the others.
void SayWhatToCheck(RunOutcome outcome, const StatusSink& sink);
