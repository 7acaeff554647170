// The system's standard boxes, as the window shows them: the file dialogs
// OD and SD, the error box, and the question whose buttons say "Tak" and
// "Nie" whatever the system's language (a hook renames them).
//
//   FileDialogRunner, ErrorBoxRunner, QuestionBoxRunner  the window's seams:
//                        tests put choosers and recorders of their own
//   RunStandardFileDialog, ShowStandardErrorBox, AskStandardQuestion
//                        the standard ones
#pragma once

#include "platform/windows_api.h"

#include <functional>
#include <optional>
#include <string>

enum class FileDialogKind { Open, Save };

// Given the dialog and the file it starts from, the chosen file, or nothing
// when the operator cancels. Names are the ANSI code page's bytes.
using FileDialogRunner =
    std::function<std::optional<std::string>(HWND owner, FileDialogKind kind, const std::string& startFile)>;
using ErrorBoxRunner = std::function<void(HWND owner, const std::string& message)>;
// True for "Tak".
using QuestionBoxRunner = std::function<bool(HWND owner, const std::string& question)>;

// OD and SD as designed, through GetOpenFileNameA and GetSaveFileNameA.
std::optional<std::string> RunStandardFileDialog(HWND owner, FileDialogKind kind, const std::string& startFile);
// MessageBoxW with the stop sign, titled with the application's title.
void ShowStandardErrorBox(HWND owner, const std::string& message);
// MessageBoxW with the buttons "Tak" and "Nie" (whatever the system's
// language; "Nie" the default), titled with the application's title.
bool AskStandardQuestion(HWND owner, const std::string& question);
