// The standard boxes of the Win32 window, run for real and answered by a
// timer in their modal loop.

// The fixture's header first: it brings <windows.h>, which <commdlg.h> needs;
// of the rest only the Ticker is used here.
#include "win32/win32_window_fixture.h"

#include <commdlg.h>

#include <algorithm>

namespace {

// What the standard dialog showed, read while it waits for the operator.
struct DialogSeen {
  std::wstring title;
  std::wstring name;
  bool readOnlyBox = false;
  int windows = 0;  // the thread's dialogs at once: a second one asks to overwrite
  std::string folder;  // the folder it shows
};

std::vector<HWND> ThreadDialogs() {
  std::vector<HWND> found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) -> BOOL {
        wchar_t kind[16] = {};
        GetClassNameW(hwnd, kind, 16);
        if (IsWindowVisible(hwnd) && std::wstring(kind) == L"#32770")
          reinterpret_cast<std::vector<HWND>*>(out)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring WideText(HWND hwnd) {
  wchar_t text[1024] = {};
  GetWindowTextW(hwnd, text, 1024);
  return text;
}

// Runs the standard dialog; a timer in its modal loop notes what it shows,
// then presses answer in it (IDOK or IDCANCEL), and IDYES in a question
// that follows.
std::optional<std::string> RunAnswered(FileDialogKind kind, const std::string& start, int answer, DialogSeen& seen) {
  bool answered = false;
  Ticker ticker(100, [&] {
    const std::vector<HWND> dialogs = ThreadDialogs();
    if (dialogs.empty()) return;
    seen.windows = std::max(seen.windows, static_cast<int>(dialogs.size()));
    if (answered) {
      // The question over the dialog: the one that is not the file dialog.
      for (HWND d : dialogs)
        if (GetDlgItem(d, IDYES)) PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
      return;
    }
    HWND dialog = dialogs.front();
    seen.title = WideText(dialog);
    HWND name = GetDlgItem(dialog, 0x47c);  // cmb13, the name of the explorer style
    if (!name) name = GetDlgItem(dialog, 0x480);  // edt1
    seen.name = name ? WideText(name) : L"";
    const HWND readOnly = GetDlgItem(dialog, 0x410);  // chx1
    seen.readOnlyBox = readOnly && IsWindowVisible(readOnly);
    char folder[MAX_PATH] = {};  // the dialog is the ANSI one
    SendMessageA(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
    seen.folder = folder;
    answered = true;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, answer)));
  });
  return RunStandardFileDialog(nullptr, kind, start);
}

}  // namespace

// The question names its buttons in Polish whatever the system's language.
TEST(StandardQuestionTest, AsksWithTakAndNie) {
  for (const int press : {IDNO, IDYES}) {
    std::wstring yes, no;
    Ticker ticker(100, [&] {
      for (HWND d : ThreadDialogs()) {
        if (!GetDlgItem(d, IDYES)) continue;
        yes = WideText(GetDlgItem(d, IDYES));
        no = WideText(GetDlgItem(d, IDNO));
        PostMessageW(d, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), 0);
      }
    });
    EXPECT_EQ(AskStandardQuestion(nullptr, "Czy je porzucić?"_w1250), press == IDYES);
    EXPECT_EQ(yes, L"Tak");
    EXPECT_EQ(no, L"Nie");
  }
}

TEST(StandardFileDialogTest, OpenAndSaveShowTheDesignedTitlesNamesAndOptions) {
  TempDir dir;
  const std::string base = dir.Write("baza.txt", "1\r\n");
  {
    SCOPED_TRACE("open, accepted");
    DialogSeen seen;
    EXPECT_EQ(RunAnswered(FileDialogKind::Open, base, IDOK, seen), base);
    EXPECT_NE(seen.title, L"Zapisz plik...");
    EXPECT_FALSE(seen.title.empty());
    EXPECT_EQ(seen.name, L"baza.txt");
    EXPECT_TRUE(seen.readOnlyBox);
  }
  {
    SCOPED_TRACE("save, a new file");
    DialogSeen seen;
    EXPECT_EQ(RunAnswered(FileDialogKind::Save, dir.File("dane.txt"), IDOK, seen), dir.File("dane.txt"));
    EXPECT_EQ(seen.title, L"Zapisz plik...");
    EXPECT_EQ(seen.name, L"dane.txt");
    EXPECT_FALSE(seen.readOnlyBox);
    EXPECT_EQ(seen.windows, 1);
  }
  {
    SCOPED_TRACE("save over a file: asked first");
    DialogSeen seen;
    EXPECT_EQ(RunAnswered(FileDialogKind::Save, base, IDOK, seen), base);
    EXPECT_EQ(seen.windows, 2);
  }
  {
    SCOPED_TRACE("cancelled");
    DialogSeen seen;
    EXPECT_EQ(RunAnswered(FileDialogKind::Save, dir.File("dane.txt"), IDCANCEL, seen), std::nullopt);
    EXPECT_EQ(seen.title, L"Zapisz plik...");
  }
}

// A name without a folder opens in the current directory, where the
// program works: the menu starts it in the user's Documents, a script
// wherever it runs. Left to itself the system would choose a folder of its
// own: the one last chosen in the program's dialogs, or the user's documents.
TEST(StandardFileDialogTest, ANameWithoutAFolderOpensInTheCurrentDirectory) {
  TempDir elsewhere, dir;
  DialogSeen chosen;
  ASSERT_EQ(RunAnswered(FileDialogKind::Save, elsewhere.File("inny.txt"), IDOK, chosen), elsewhere.File("inny.txt"));
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().string().c_str()));
  char expected[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, expected);
  for (const FileDialogKind kind : {FileDialogKind::Open, FileDialogKind::Save}) {
    DialogSeen seen;
    RunAnswered(kind, "dane.txt", IDCANCEL, seen);
    EXPECT_EQ(seen.folder, expected);
    EXPECT_EQ(seen.name, L"dane.txt");
  }
  SetCurrentDirectoryA(before);
}
