#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "link/win32/windows_api.h"

#include "link/win32/win32_platform.h"
#include "link/win32/windows_api.h"
#include "runcontrol/cmdline.h"
#include "ui/entry.h"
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

// The echo ends its lines with CR LF itself: text mode would double the CR.
void PrepareConsole() { _setmode(_fileno(stdout), _O_BINARY); }

std::unique_ptr<Platform> PlatformForThisProcess() { return std::make_unique<Win32Platform>(); }

// A console shows Unicode through the wide call whatever its code page; a
// file or a pipe gets the system's code page, as other programs write there.
void PrintUtf8(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    DWORD written = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), length, ansi.data(), bytes, nullptr, nullptr);
  std::fputs(ansi.c_str(), stdout);
  std::fflush(stdout);
}
