#include <fcntl.h>
#include <io.h>

#include <cstdio>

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
