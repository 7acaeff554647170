// The thread's message queue, pumped the same way by the link's platform
// while a transfer waits and by the window while its presenter works.
//
//   PumpPendingMessages  dispatches what is pending; a WM_QUIT is kept, not
//                        lost
//   WaitForMessages      sleeps until a message comes or the time is up
#pragma once

#include "platform/windows_api.h"

#include <cstdint>

// Dispatches the pending messages of this thread; keys meant for the
// navigation of dialog (Tab, arrows), when one is given, go through
// IsDialogMessageW. Returns false when a WM_QUIT was met (its code in
// quitCode): it is not dispatched, and the caller's loop ends on it.
bool PumpPendingMessages(HWND dialog, int& quitCode);

// Returns when a message comes or maxBlockMs is up; at once for 0.
void WaitForMessages(std::uint32_t maxBlockMs);
