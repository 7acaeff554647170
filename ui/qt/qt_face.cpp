// Program start with the Qt window.
#include <QApplication>

#include "ui/presenter_life.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/qt_text.h"
#include "ui/run_with_window.h"
#include "ui/unit1.h"

const bool kWindowBuilt = true;

int RunWithWindow(Platform& base) {
  // The parameters are the program's own: Qt gets none of them to read
  // (a "-title" or "-style" of a script stays the script's).
  static char name[] = "vendrix";
  static char* qtArgv[] = {name, nullptr};
  int qtArgc = 1;
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationDisplayName(QStringFromCp1250(kApplicationTitle));
  // The dialogs' and boxes' own words in the desktop's language, as ours
  // are in Polish: on a Polish desktop every word is Polish.
  InstallQtTranslations(app, QLocale::system());

  QtPlatform platform(base);
  PresenterLife life(platform, base);
  int code = 0;
  {
    TMainWindow window;
    TForm1 form(window);
    window.SetPresenter(&form);
    code = life.StartUp(form);
    // After a clean start with parameters the loop would end as soon as it
    // started: the window never shows.
    if (!window.TerminateRequested()) {
      window.show();
      QApplication::exec();
    }
    life.End();
  }
  return code;
}
