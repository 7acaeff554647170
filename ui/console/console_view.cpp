#include "ui/console/console_view.h"

#include <cstdio>

#include "polish/polskie.h"
#include "runcontrol/unattended.h"

void ConsoleView::ShowError(const std::string& message) {
  const std::string text = ConvertPolish(message, 1, 7);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

int RunWithoutWindow() {
  ConsoleView view;
  TForm1 form(view);
  const int code = form.StartUp();
  ShutdownLink();
  Form1 = nullptr;
  return code;
}
