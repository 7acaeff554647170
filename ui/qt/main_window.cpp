#include "ui/qt/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSessionManager>
#include <cstdio>

#include "ui/designed_form.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/window_layout.h"

namespace {

QLabel* NewLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  // A count or a caption is never markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QComboBox* NewComboBox(QWidget* parent, const std::vector<std::string>& items) {
  auto* combo = new QComboBox(parent);
  combo->setEditable(true);
  // A typed text is used as it is; it never becomes an item.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMaxVisibleItems(8);
  for (const std::string& item : items) combo->addItem(QStringFromCp1250(item));
  return combo;
}

}  // namespace

TMainWindow::TMainWindow() {
  setWindowTitle(QStringFromCp1250("Vendrix   UNIV"));
  setFont(FormFont(11));
  resize(kDesignedClientWidth, kDesignedClientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kDesignedClientWidth / 2, kDesignedClientHeight / 2));
  }

  for (const DesignedControl& c : DesignedControls()) {
    QWidget* control = nullptr;
    QRect designed(c.left, c.top, c.width, c.height);
    switch (c.kind) {
      case ControlKind::Label: {
        QLabel* label = NewLabel(this, QStringFromCp1250(c.text));
        // As wide as its text, its right edge kept.
        const int width = label->sizeHint().width();
        designed = QRect(c.left + c.width - width, c.top, width, c.height);
        (c.name == ControlName::Label1 ? Label1 : Label2) = label;
        control = label;
        break;
      }
      case ControlKind::Counter:
        CNT_Label = NewLabel(this, QStringFromCp1250(c.text));
        CNT_Label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        CNT_Label->setFont(FormFont(16));
        control = CNT_Label;
        break;
      case ControlKind::List: {
        const bool port = c.name == ControlName::Port;
        QComboBox* combo = NewComboBox(this, port ? PortItems() : SpeedItems());
        (port ? Port : Speed) = combo;
        control = combo;
        break;
      }
      case ControlKind::Button: {
        auto* button = new QPushButton(QStringFromCp1250(c.text), this);
        (c.name == ControlName::Button1 ? Button1 : Button2) = button;
        control = button;
        break;
      }
      case ControlKind::StatusView:
        LSTAT = new QPlainTextEdit(this);
        LSTAT->setFont(StatusFont());
        LSTAT->setLineWrapMode(QPlainTextEdit::NoWrap);
        LSTAT->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        LSTAT->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        LSTAT->setTabChangesFocus(true);
        LSTAT->viewport()->installEventFilter(this);
        control = LSTAT;
        break;
    }
    Place(control, designed, c.followsLeft, c.followsTop, c.followsRight, c.followsBottom);
  }
  Speed->setCurrentIndex(kFirstSpeedItem);
  PlaceControls();

  setTabOrder(Port, Button2);
  setTabOrder(Button2, Speed);
  setTabOrder(Speed, LSTAT);
  setTabOrder(LSTAT, Button1);

  connect(Button1, &QPushButton::clicked, this, [this] {
    if (presenter_) presenter_->Button1Click();
  });
  connect(Button2, &QPushButton::clicked, this, [this] {
    if (presenter_) presenter_->Button2Click();
  });
  // The desktop session ends (logout, shutdown): nobody may be there to
  // answer a dialog.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    if (presenter_) presenter_->SessionEnding();
  });
}

void TMainWindow::resizeEvent(QResizeEvent* event) {
  Layout(width(), height());
  QWidget::resizeEvent(event);
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // During a transfer the operator is asked first: "Nie" keeps the window
  // and the transfer; "Tak" stops the transfer at its next check, offers
  // the records that arrived, and then closes the window (CloseWindow).
  if (presenter_ && !presenter_->FormCloseQuery()) {
    event->ignore();
    return;
  }
  closed_ = true;
  QWidget::closeEvent(event);
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LSTAT->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    if (presenter_) presenter_->LSTATDblClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TMainWindow::SetCaption(const std::string& caption) { setWindowTitle(QStringFromCp1250(caption)); }

void TMainWindow::SelectPortAndSpeed(int portIndex, int speedIndex) {
  Port->setCurrentIndex(portIndex);
  Speed->setCurrentIndex(speedIndex);
}

int TMainWindow::PortItemIndex() {
  // A typed text selects the item it names, in any letter case.
  return Port->findText(Port->currentText(), Qt::MatchFixedString);
}

std::string TMainWindow::SpeedText() { return Cp1250OrQuestionMarks(Speed->currentText()); }

void TMainWindow::AppendStatusLine(const std::string& line) {
  LSTAT->appendPlainText(QStringFromCp1250(line));
  // Lines show from their start after each one: a long one (the program's
  // path) scrolls sideways only when the operator scrolls.
  LSTAT->horizontalScrollBar()->setValue(0);
}

void TMainWindow::ClearStatusLines() { LSTAT->clear(); }

void TMainWindow::SetCounter(const std::string& count) { CNT_Label->setText(QStringFromCp1250(count)); }

bool TMainWindow::RunDialog(FileDialogKind kind, std::string& fileName) {
  for (;;) {
    // Once the window is closed the program is ending: no dialog opens.
    if (closed_) return false;
    const std::optional<QString> chosen = runDialog_(this, kind, QStringFromCp1250(fileName));
    if (!chosen) return false;
    std::string bytes;
    if (Cp1250FromQString(*chosen, bytes)) {
      fileName = bytes;
      return true;
    }
    // The program holds its texts in Windows-1250; a name it cannot hold
    // would name another file. The operator chooses again.
    ShowErrorText(QStringLiteral("Nazwa pliku ma znaki spoza strony kodowej Windows-1250: ") + *chosen);
  }
}

bool TMainWindow::RunOpenDialog(std::string& fileName) { return RunDialog(FileDialogKind::Open, fileName); }

bool TMainWindow::RunSaveDialog(std::string& fileName) { return RunDialog(FileDialogKind::Save, fileName); }

void TMainWindow::ShowErrorText(const QString& message) {
  if (!closed_) {
    runErrorBox_(this, message);
    return;
  }
  // No box over a closed window; the message still goes somewhere.
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  std::fflush(stderr);
}

void TMainWindow::ShowError(const std::string& message) { ShowErrorText(QStringFromCp1250(message)); }

std::optional<bool> TMainWindow::AskYesNo(const std::string& question) {
  if (closed_) return std::nullopt;
  return runQuestionBox_(this, QStringFromCp1250(question));
}

void TMainWindow::SetTransferRunning(bool running) {
  Button1->setEnabled(!running);
  Button2->setEnabled(!running);
}

void TMainWindow::ProcessMessages() { QCoreApplication::processEvents(); }

void TMainWindow::Terminate() { terminateRequested_ = true; }

void TMainWindow::CloseWindow() { close(); }
