// vendrix.exe as the Start menu starts it: a program with a window and no
// console of its own. Started by a process without a console, a console
// program gets a new console (a black window); vendrix.exe must get none.
// Whether a process has a console shows from outside: only then can
// another process attach to it. Needs a display: the window keeps the
// program running while it is looked at.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows_api.h"

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The Linux side's path as wine's drive Z: names it.
std::wstring WinePath(const std::string& unixPath) {
  std::wstring path = L"Z:" + Wide(unixPath);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

struct Started {
  PROCESS_INFORMATION info{};
  bool ok = false;
  ~Started() {
    if (!ok) return;
    TerminateProcess(info.hProcess, 0);
    WaitForSingleObject(info.hProcess, 5000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
};

// Started the way a program without a console (the shell) starts one: no
// console and no standard streams at all.
void Start(std::wstring commandLine, const std::wstring& directory, Started& started) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  started.ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              directory.empty() ? nullptr : directory.c_str(), &startup, &started.info) != 0;
}

// The titles of the process's visible top-level windows.
std::vector<std::wstring> WindowTitlesOf(const Started& started) {
  struct Search {
    DWORD process;
    std::vector<std::wstring> titles;
  } search{started.info.dwProcessId, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != s.process || !IsWindowVisible(window)) return TRUE;
        wchar_t title[256] = {};
        GetWindowTextW(window, title, 256);
        s.titles.emplace_back(title);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.titles;
}

// A folder of its own under the system's temporary folder, for the
// program's log; removed with what it holds.
struct OwnFolder {
  std::filesystem::path path;
  OwnFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path = std::filesystem::path(temp) / ("vendrix_console_test_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(path);
  }
  ~OwnFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

bool Running(const Started& started) {
  DWORD code = 0;
  return GetExitCodeProcess(started.info.hProcess, &code) && code == STILL_ACTIVE;
}

// The window of the process's console, or nothing when it has none (or
// none yet: a console program gets its own as it starts).
HWND ConsoleWindowOf(const Started& started, DWORD waitMs) {
  for (DWORD waited = 0;; waited += 50) {
    if (AttachConsole(started.info.dwProcessId)) {
      const HWND window = GetConsoleWindow();
      FreeConsole();
      return window ? window : reinterpret_cast<HWND>(1);
    }
    if (waited >= waitMs) return nullptr;
    Sleep(50);
  }
}

}  // namespace

TEST(ProgramConsoleTest, TheProgramIsLinkedForTheGuiSubsystem) {
  std::ifstream in(std::filesystem::path(WinePath(VENDRIX_EXE)), std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(image.size(), 0x40u) << VENDRIX_EXE;
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(image.at(at))) |
           static_cast<unsigned>(static_cast<unsigned char>(image.at(at + 1))) << 8;
  };
  const std::size_t pe = word(0x3C) | word(0x3E) << 16;
  ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  // The optional header follows the signature and the 20-byte file header.
  EXPECT_EQ(word(pe + 4 + 20 + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem)), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(ProgramConsoleTest, StartedWithoutAConsoleTheProgramGetsNone) {
  FreeConsole();  // this test is the shell: no console of its own
  const OwnFolder folder;

  // What the check sees of a console program started the same way.
  {
    Started console;
    Start(L"cmd.exe /c pause", L"", console);
    ASSERT_TRUE(console.ok) << GetLastError();
    EXPECT_NE(ConsoleWindowOf(console, 10000), nullptr) << "a console program gets a console";
  }

  Started program;
  Start(L"\"" + WinePath(VENDRIX_EXE) + L"\"", folder.path.wstring(), program);
  ASSERT_TRUE(program.ok) << GetLastError();
  // Its window waits for the operator: the start-up is over.
  WaitForInputIdle(program.info.hProcess, 20000);
  ASSERT_TRUE(Running(program)) << "vendrix.exe ended: no window (a display is needed)";
  EXPECT_EQ(ConsoleWindowOf(program, 2000), nullptr) << "vendrix.exe has a console";
  EXPECT_TRUE(Running(program));
  // Its own window, and no box: the echo of the start-up had nowhere to go,
  // which is no error; the start-up lines are in the log.
  const std::vector<std::wstring> titles = WindowTitlesOf(program);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].rfind(L"VENDRIX.EXE v", 0), 0u) << std::string(titles[0].begin(), titles[0].end());
  std::ifstream log(folder.path / "log.txt", std::ios::binary);
  const std::string lines((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(lines.find("Linia polece"), std::string::npos) << lines;
}
