#include "ui/console/console_view.h"

#include "ui/console_echo.h"
#include "ui/presenter_life.h"

void ConsoleView::ShowError(const std::string& message) { PrintError(message); }

int RunWithoutWindow() {
  ConsoleView view;
  TForm1 form(view);
  // The link ends and Form1 is reset before the form goes.
  PresenterLife life;
  return life.StartUp(form);
}
