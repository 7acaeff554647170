// The main window in Qt Widgets: the designed controls at their designed
// places, the presenter's view, and seams for the dialogs and the error box.
//
//   TMainWindow        QWidget + TForm1View; the controls keep their names
//                      (the view: ui/qt/main_window.cpp; fonts, places and
//                      resizing: ui/qt/window_layout.cpp)
//
// The standard boxes and the seams that replace them in tests are in
// ui/qt/standard_boxes.h.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/qt/standard_boxes.h"
#include "ui/unit1.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TMainWindow : public QWidget, public TForm1View {
 public:
  // Hidden, at its designed size, centred on the primary screen.
  TMainWindow();

  // The handlers' target; set before FormCreate.
  void SetPresenter(TForm1* presenter) { presenter_ = presenter; }
  void SetFileDialogRunner(FileDialogRunner runner) { runDialog_ = std::move(runner); }
  void SetErrorBoxRunner(ErrorBoxRunner runner) { runErrorBox_ = std::move(runner); }
  void SetQuestionBoxRunner(QuestionBoxRunner runner) { runQuestionBox_ = std::move(runner); }

  // The window was closed: the program is ending, no dialog opens any more.
  bool Closed() const { return closed_; }
  bool TerminateRequested() const { return terminateRequested_; }

  // TForm1View
  void SetCaption(const std::string& caption) override;
  void SelectPortAndSpeed(int portIndex, int speedIndex) override;
  int PortItemIndex() override;
  std::string SpeedText() override;
  void AppendStatusLine(const std::string& line) override;
  void ClearStatusLines() override;
  void SetCounter(const std::string& count) override;
  bool RunOpenDialog(std::string& fileName) override;
  bool RunSaveDialog(std::string& fileName) override;
  void ShowError(const std::string& message) override;
  std::optional<bool> AskYesNo(const std::string& question) override;
  void SetTransferRunning(bool running) override;
  void ProcessMessages() override;
  void Terminate() override;
  void CloseWindow() override;

  // The controls, in their designed creation order.
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* CNT_Label = nullptr;
  QComboBox* Port = nullptr;
  QPushButton* Button2 = nullptr;
  QComboBox* Speed = nullptr;
  QPlainTextEdit* LSTAT = nullptr;
  QPushButton* Button1 = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Anchored {
    QWidget* control;
    QRect designed;  // at the designed client size
    bool left, top, right, bottom;
  };
  void Place(QWidget* control, QRect designed, bool left, bool top, bool right, bool bottom);
  // The lists fitted to their items, and the narrowest width that keeps
  // them off the counter.
  void PlaceControls();
  void FitListsToTheirItems();
  void KeepTheRightGroupOffTheLeft();
  void Layout(int clientWidth, int clientHeight);
  bool RunDialog(FileDialogKind kind, std::string& fileName);
  void ShowErrorText(const QString& message);

  std::vector<Anchored> anchored_;
  TForm1* presenter_ = nullptr;
  FileDialogRunner runDialog_ = RunStandardFileDialog;
  ErrorBoxRunner runErrorBox_ = ShowStandardErrorBox;
  QuestionBoxRunner runQuestionBox_ = AskStandardQuestion;
  bool closed_ = false;
  bool terminateRequested_ = false;
};
