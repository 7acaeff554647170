/*
 * Drains the calling thread's queue without blocking, and separately sleeps until input or a
 * timeout, so a waiting loop can alternate the two.
 */
#include "link/win32/message_pump.h"

bool PumpPendingMessages(HWND dialog, int& quitCode) {
  bool quit = false;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      // Draining goes on; the quit is remembered for the return value.
      continue;
    }
    if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return !quit;
}

void WaitForMessages(std::uint32_t maxBlockMs) {
  if (maxBlockMs > 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, maxBlockMs, QS_ALLINPUT);
}
