#include "runcontrol/interrupts_os.h"

#include <csignal>
#include <cstddef>
#include <iterator>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_saved[std::size(kSignals)];

void OnSignal(int sig) {
  // A terminal that goes away is no second request to stop, even after a
  // Ctrl+C in it: the save and the log go on.
  if (!NoteInterrupt() || sig == SIGHUP) return;
  // The second one: as if we had never caught it.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void InstallInterruptHandlers(bool install) {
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
