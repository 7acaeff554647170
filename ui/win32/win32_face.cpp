// Program start with the Win32 window.
#include <cstdio>

#include "ui/console/console_view.h"
#include "ui/presenter_life.h"
#include "ui/run_with_window.h"
#include "ui/unit1.h"
#include "ui/win32/main_window.h"
#include "ui/win32/win32_text.h"

const bool kWindowBuilt = true;

int RunWithWindow(Platform& base) {
  int code = 0;
  {
    TMainWindow window;
    if (!window.Handle()) {
      // No desktop to show a window on (a service, a wine without a
      // display): the same start-up on the console alone.
      std::fprintf(stderr, "vendrix: no window could be created (error %lu); running on the console\n",
                   GetLastError());
      std::fflush(stderr);
      return RunWithoutWindow();
    }
    Win32WindowPlatform platform(base, window);
    PresenterLife life(platform, base);
    TForm1 form(window);
    window.SetPresenter(&form);
    code = life.StartUp(form);
    // After a clean start with parameters the loop would end as soon as it
    // started: the window never shows.
    if (!window.TerminateRequested() && !window.QuitSeen()) {
      ShowWindow(window.Handle(), SW_SHOWNORMAL);
      UpdateWindow(window.Handle());
      MSG msg;
      while (!window.QuitSeen()) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        if (IsDialogMessageW(window.Handle(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    life.End();
  }
  return code;
}
