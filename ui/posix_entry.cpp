#include <csignal>
#include <cstdio>

#include "link/posix/posix_platform.h"
#include "files/program_path.h"
#include "runcontrol/settings.h"
#include "ui/entry.h"

std::vector<std::string> ParametersOfThisProcess(int argc, char** argv) {
  std::vector<std::string> params(argv, argv + argc);
  if (params.empty()) params.emplace_back();
  params[0] = ResolveProgramPath(params[0]);
  for (std::string& p : params) p = ParameterFromSystem(p);
  return params;
}

// A terminal program: its streams are the caller's already.
void UseCallersConsole() {}

// A closed console pipe must become a write error, not a silent death.
void PrepareConsole() { std::signal(SIGPIPE, SIG_IGN); }

// The ports as the settings map them ([Hardware] COMn), read at each open.
std::unique_ptr<Platform> PlatformForThisProcess() { return std::make_unique<PosixPlatform>(RunSettings.ComDevices); }

// Terminals here take UTF-8.
bool PrintUtf8(const std::string& text) { return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0; }
