// The system's standard boxes, as the window shows them: the file dialogs
// OD and SD, the error box, and the question whose buttons say "Tak" and
// "Nie".
//
//   FileDialogRunner, ErrorBoxRunner, QuestionBoxRunner  the window's seams:
//                        tests put choosers and recorders of their own
//   RunStandardFileDialog, ShowStandardErrorBox, AskStandardQuestion
//                        the standard ones
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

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
