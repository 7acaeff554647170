#include "runcontrol/interrupts.h"

#include <atomic>
#include <cstddef>
#include <iterator>

#include "link/transactions.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <csignal>
#endif

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The first interrupt asks the transfer to end; true when this was one
// already asked for.
bool NoteInterrupt() {
  StopRequested = true;
  return g_interrupted.exchange(true);
}

}  // namespace

bool TransferInterrupted() { return g_interrupted; }

std::string InterruptedText() { return "ERR: Transmisja przerwana."; }

#ifdef _WIN32

namespace {

// Runs on a thread of its own. Returning TRUE keeps the process; FALSE
// hands the event to the default handler, which ends it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return NoteInterrupt() ? FALSE : TRUE;
    case CTRL_CLOSE_EVENT:
      if (NoteInterrupt()) return FALSE;
      // The system ends the process once this returns: the main thread
      // finishes the run (and its log) and exits meanwhile, within the
      // seconds the system grants.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

void InstallHandlers(bool install) { SetConsoleCtrlHandler(OnConsoleEvent, install ? TRUE : FALSE); }

}  // namespace

#else

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_saved[std::size(kSignals)];

void OnSignal(int sig) {
  if (!NoteInterrupt()) return;
  // The second one: as if we had never caught it.
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandlers(bool install) {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (install) {
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      // No SA_RESTART: a wait in poll() returns at once and sees the stop.
      sigaction(kSignals[i], &action, &g_saved[i]);
    } else {
      sigaction(kSignals[i], &g_saved[i], nullptr);
    }
  }
}

}  // namespace

#endif

InterruptGuard::InterruptGuard() {
  g_interrupted = false;
  InstallHandlers(true);
}

InterruptGuard::~InterruptGuard() { InstallHandlers(false); }
