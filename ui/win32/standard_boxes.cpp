#include "ui/win32/standard_boxes.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "ui/unit1.h"
#include "ui/win32/win32_text.h"

std::optional<std::string> RunStandardFileDialog(HWND owner, FileDialogKind kind, const std::string& startFile) {
  // Room for any path the dialog can give back.
  std::vector<char> name(32768, '\0');
  startFile.copy(name.data(), std::min(startFile.size(), name.size() - 1));
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  // A name without a folder is one of the current directory, and the dialog
  // opens there (the system would choose a folder of its own): started from
  // the menu that is the user's Documents, from a script where it runs.
  std::string currentDir;
  if (startFile.find_first_of("\\/:") == std::string::npos) {
    currentDir.resize(MAX_PATH * 4);
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(currentDir.size()), currentDir.data());
    currentDir.resize(length < currentDir.size() ? length : 0);
    if (!currentDir.empty()) ofn.lpstrInitialDir = currentDir.c_str();
  }
  BOOL chosen = FALSE;
  if (kind == FileDialogKind::Open) {
    // The system's own title; the read-only check box shows.
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
    chosen = GetOpenFileNameA(&ofn);
  } else {
    ofn.lpstrTitle = "Zapisz plik...";
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    chosen = GetSaveFileNameA(&ofn);
  }
  if (!chosen) return std::nullopt;
  return std::string(name.data());
}

void ShowStandardErrorBox(HWND owner, const std::string& message) {
  MessageBoxW(owner, WideFromCp1250(message).c_str(), WideFromCp1250(kApplicationTitle).c_str(),
              MB_OK | MB_ICONERROR);
}

namespace {

HHOOK g_questionHook = nullptr;

// The message box names its buttons in the system's language: they are
// renamed as the box is activated.
LRESULT CALLBACK NameQuestionButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wParam);
    SetDlgItemTextW(box, IDYES, L"Tak");
    SetDlgItemTextW(box, IDNO, L"Nie");
  }
  return CallNextHookEx(g_questionHook, code, wParam, lParam);
}

}  // namespace

bool AskStandardQuestion(HWND owner, const std::string& question) {
  g_questionHook = SetWindowsHookExW(WH_CBT, NameQuestionButtons, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, WideFromCp1250(question).c_str(), WideFromCp1250(kApplicationTitle).c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (g_questionHook) UnhookWindowsHookEx(g_questionHook);
  g_questionHook = nullptr;
  return answer == IDYES;
}
