#include "runcontrol/interrupts_os.h"

#include "platform/windows_api.h"

namespace {

// Runs on a thread of its own. Returning TRUE keeps the process; FALSE
// hands the event to the default handler, which ends it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return NoteInterrupt() ? FALSE : TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The console going away (a batch's cmd ending with it) is no second
      // request to stop, even after a Ctrl+C: the system ends the process
      // once this returns, so it does not; the main thread finishes the
      // save and the log and exits meanwhile, within the seconds the
      // system grants.
      NoteInterrupt();
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandlers(bool install) { SetConsoleCtrlHandler(OnConsoleEvent, install ? TRUE : FALSE); }
