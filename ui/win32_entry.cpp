#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "link/win32/win32_platform.h"
#include "platform/windows_api.h"
#include "runcontrol/cmdline.h"
#include "ui/entry.h"
#include "ui/console_echo.h"
#include "ui/version_win32.h"

// The ANSI command line split as the program's parameters are defined, not
// as the C runtime splits it (its rule takes \" for a quote, so "C:\DANE\"
// would swallow what follows); the bytes are the system code page's and
// stay as they are. The own path comes from the system, not from the line,
// which holds whatever the caller typed.
std::vector<std::string> ParametersOfThisProcess(int, char**) {
  std::vector<std::string> params = SplitCommandLine(GetCommandLineA());
  if (params.empty())
    params.push_back(ModuleFileName());
  else
    params[0] = ModuleFileName();
  return params;
}

// vendrix.exe is a program with a window (linked for the GUI subsystem):
// started from the menu or the desktop it gets no console, so no black
// window beside its own. Started from cmd or a batch file it writes its
// echo to that console, attached here before anything is printed. A
// stream the caller redirected (a file, a pipe) stays where it points:
// only those that lead nowhere are given the console. cmd waits for it in
// a batch file and takes its exit code as for any program.
void UseCallersConsole() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE given[3] = {};
  bool usable[3] = {};
  for (int i = 0; i < 3; ++i) {
    given[i] = GetStdHandle(streams[i]);
    usable[i] = given[i] != nullptr && given[i] != INVALID_HANDLE_VALUE && GetFileType(given[i]) != FILE_TYPE_UNKNOWN;
  }
  // Attached even when both outputs are redirected: Ctrl+C in that
  // console still reaches the program.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    // Started from the menu or a shortcut: no console, and the shell gives
    // no streams either (the C runtime's stdout has no file at all, and
    // cannot be reopened). The echo then goes nowhere instead of failing.
    if (!usable[1]) SetConsoleStream(std::fopen("NUL", "wb"));
    return;
  }
  // Attaching may point every standard handle at the console.
  for (int i = 0; i < 3; ++i)
    if (usable[i]) SetStdHandle(streams[i], given[i]);
  const auto toConsole = [](std::FILE* stream, DWORD which) {
    if (!std::freopen("CONOUT$", "w", stream)) return;
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
  };
  if (!usable[1]) toConsole(stdout, STD_OUTPUT_HANDLE);
  if (!usable[2]) toConsole(stderr, STD_ERROR_HANDLE);
}

// The echo ends its lines with CR LF itself: text mode would double the CR.
void PrepareConsole() { _setmode(_fileno(stdout), _O_BINARY); }

std::unique_ptr<Platform> PlatformForThisProcess() { return std::make_unique<Win32Platform>(); }

// A console shows Unicode through the wide call whatever its code page; a
// file or a pipe gets the system's code page, as other programs write there.
bool PrintUtf8(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    DWORD written = 0;
    return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
  }
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), length, ansi.data(), bytes, nullptr, nullptr);
  return std::fputs(ansi.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}
