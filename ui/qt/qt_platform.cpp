#include "ui/qt/qt_platform.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <climits>

void QtPlatform::PumpMessages(std::uint32_t maxBlockMs) {
  if (maxBlockMs == 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  // The timer only ends the dispatcher's sleep; one of our own per call, so
  // a pump nested in a handler cannot cut the outer one's timer short.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(static_cast<int>(std::min<std::uint32_t>(maxBlockMs, INT_MAX)));
  // Handles what is pending; when nothing is, sleeps until an event or the
  // timer comes, and handles that.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
