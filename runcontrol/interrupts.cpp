/*
 * One atomic flag links the system handlers, which set it through NoteInterrupt, to the run that
 * asks TransferInterrupted.
 */
#include "runcontrol/interrupts.h"

#include <atomic>

#include "link/transactions.h"
#include "runcontrol/interrupts_os.h"

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

bool NoteInterrupt() {
  StopRequested = true;
  return g_interrupted.exchange(true);
}

bool TransferInterrupted() { return g_interrupted; }

std::string InterruptedText() { return "ERR: Transmisja przerwana."; }

InterruptGuard::InterruptGuard() {
  // Cleared before the handlers go in, or an early interrupt would be erased.
  g_interrupted = false;
  InstallInterruptHandlers(true);
}

InterruptGuard::~InterruptGuard() { InstallInterruptHandlers(false); }
