// The main window in Qt Widgets: the designed controls at their designed
// places, the presenter's view, and seams for the dialogs and the error box.
//
//   TMainWindow        QWidget + TForm1View; the controls keep their names
//   FileDialogRunner   runs OD or SD; tests put a chooser of their own
//   ErrorBoxRunner     shows the standard error box; tests record instead
//   QuestionBoxRunner  asks a question with "Tak" and "Nie"; tests answer
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/unit1.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

enum class FileDialogKind { Open, Save };

// Given the dialog and the file it starts from, the chosen file, or nothing
// when the operator cancels.
using FileDialogRunner =
    std::function<std::optional<QString>(QWidget* parent, FileDialogKind kind, const QString& startFile)>;
using ErrorBoxRunner = std::function<void(QWidget* parent, const QString& message)>;
// True for "Tak".
using QuestionBoxRunner = std::function<bool(QWidget* parent, const QString& question)>;

// OD and SD as designed, through QFileDialog.
std::optional<QString> RunStandardFileDialog(QWidget* parent, FileDialogKind kind, const QString& startFile);
// QMessageBox::critical titled with the application's title.
void ShowStandardErrorBox(QWidget* parent, const QString& message);
// A question box with the buttons "Tak" and "Nie" ("Nie" the default, and
// the answer of Escape), titled with the application's title.
bool AskStandardQuestion(QWidget* parent, const QString& question);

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
  void FitListsToTheirItems();
  void KeepTheRightGroupOffTheLeft();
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
