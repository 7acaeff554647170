#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "link/win32/windows_api.h"

#include "link/win32/win32_platform.h"
#include "ui/entry.h"
#include "ui/version_win32.h"

// The C runtime splits the ANSI command line by the system's rules (blanks,
// double quotes); the arguments are the system code page's bytes and stay
// as they are. The own path comes from the system, not from argv[0], which
// is whatever the caller typed.
std::vector<std::string> ParametersOfThisProcess(int argc, char** argv) {
  std::vector<std::string> params;
  params.push_back(ModuleFileName());
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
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
