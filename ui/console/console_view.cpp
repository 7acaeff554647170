#include "ui/console/console_view.h"

#include "runcontrol/unattended.h"
#include "ui/console_echo.h"

void ConsoleView::ShowError(const std::string& message) { PrintError(message); }

int RunWithoutWindow() {
  ConsoleView view;
  TForm1 form(view);
  const int code = form.StartUp();
  ShutdownLink();
  Form1 = nullptr;
  return code;
}
