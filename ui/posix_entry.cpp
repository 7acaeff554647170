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

// A terminal program: its streams are the caller's already. A reader of
// its output going away, or a file-size limit reached, is a write that
// fails (EPIPE, EFBIG), said where it is met: not a signal that ends the
// program, or a transfer, on the spot.
void UseCallersConsole() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void PrepareConsole() {}

// The ports as the settings map them ([Hardware] COMn), read at each open.
std::unique_ptr<Platform> PlatformForThisProcess() { return std::make_unique<PosixPlatform>(RunSettings.ComDevices); }

// Terminals here take UTF-8.
bool PrintUtf8(const std::string& text) { return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0; }
