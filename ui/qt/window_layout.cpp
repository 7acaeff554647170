#include "ui/qt/window_layout.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <vector>

#include "ui/designed_form.h"
#include "ui/qt/main_window.h"

namespace {

// The designed family first; where the system lacks it, the standard face
// nearest to it, at the designed pixel height.
QFont DesignedFont(const QStringList& families, QFont::StyleHint hint, int pixelHeight) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  font.setPixelSize(pixelHeight);
  return font;
}

}  // namespace

QFont FormFont(int pixelHeight) {
  return DesignedFont({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans"},
                      QFont::SansSerif, pixelHeight);
}

QFont StatusFont() {
  QFont font = DesignedFont({"Lucida Console", "DejaVu Sans Mono", "Liberation Mono"}, QFont::TypeWriter, 10);
  font.setFixedPitch(true);
  return font;
}

void TMainWindow::Place(QWidget* control, QRect designed, bool left, bool top, bool right, bool bottom) {
  anchored_.push_back({control, designed, left, top, right, bottom});
  control->setGeometry(designed);
}

void TMainWindow::PlaceControls() {
  FitListsToTheirItems();
  KeepTheRightGroupOffTheLeft();
}

void TMainWindow::FitListsToTheirItems() {
  // In the designed 61 pixels the field of a list held "COM20:", or a typed
  // "COM99:", only scrolled, its first letter cut (":OM99:"). Both lists
  // grow to the left, keeping their right edge, until the widest item and
  // the cursor after it fit; their labels keep their distance.
  constexpr int kLineEditMargin = 2;  // QLineEdit's own, each side of its text
  int grow = 0;
  for (QComboBox* combo : {Port, Speed}) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = true;
    option.frame = true;
    option.rect = QRect(QPoint(0, 0), combo->size());
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int cursor = combo->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, combo->lineEdit());
    const QFontMetrics metrics(combo->font());
    for (int i = 0; i < combo->count(); ++i)
      grow = std::max(grow, metrics.horizontalAdvance(combo->itemText(i)) + 2 * kLineEditMargin + cursor -
                                field.width());
  }
  if (grow <= 0) return;
  for (Anchored& a : anchored_) {
    if (a.control == Port || a.control == Speed)
      a.designed.setLeft(a.designed.left() - grow);
    else if (a.control == Label1 || a.control == Label2)
      a.designed.translate(-grow, 0);
    a.control->setGeometry(a.designed);
  }
}

void TMainWindow::KeepTheRightGroupOffTheLeft() {
  // The lists and their labels follow the right edge; the buttons and the
  // counter stay at the left: a narrow window slid the lists over the
  // counter, which vanished under them.
  std::vector<DesignedSpan> spans;
  for (const Anchored& a : anchored_) spans.push_back({a.designed.left(), a.designed.right() + 1, a.left, a.right});
  setMinimumWidth(MinimumClientWidth(kDesignedClientWidth, spans, kRightGroupGap));
}

void TMainWindow::Layout(int clientWidth, int clientHeight) {
  const int dx = clientWidth - kDesignedClientWidth;
  const int dy = clientHeight - kDesignedClientHeight;
  for (const Anchored& a : anchored_) {
    QRect r = a.designed;
    if (a.right) {
      if (a.left)
        r.setWidth(std::max(0, r.width() + dx));
      else
        r.moveLeft(r.left() + dx);
    }
    if (a.bottom) {
      if (a.top)
        r.setHeight(std::max(0, r.height() + dy));
      else
        r.moveTop(r.top() + dy);
    }
    a.control->setGeometry(r);
  }
}
