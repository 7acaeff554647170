#include <fcntl.h>
#include <io.h>

#include <cstdio>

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
