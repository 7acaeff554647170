// vendrix: the program's entry.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/comm.h"
#include "link/posix/posix_platform.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/program_path.h"
#include "ui/console/console_view.h"
#include "ui/face.h"
#include "ui/unit1.h"
#include "ui/window_face.h"

namespace {

constexpr const char* kUsage =
    "usage: vendrix [FILE[,PORT[,SPEED[,TYLKO1POLE]]]]\n"
    "       vendrix [/Pn] [/Bbaud] [FILE]\n"
    "\n"
    "Moves records between this PC and a data collector on a serial port.\n"
    "Started under the name set by DOWNLOAD_Program in maltor.ini (default\n"
    "vendrix.exe; a trailing .exe is ignored here) it receives the collector's\n"
    "records into the data file; under any other name (e.g. vendrix-send) it\n"
    "sends the base file. Without parameters it writes the start-up lines to\n"
    "the log and, with a display, opens its window; with parameters the window\n"
    "shows only when an error was reported. VENDRIX_HEADLESS=1 keeps it to the\n"
    "console.\n"
    "\n"
    "Settings: maltor.ini beside the program; [Hardware] COMn=/dev/... maps a\n"
    "port number to a device. Exit code: 0 when no error was reported, 1 when\n"
    "one was (the log file names it).\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's version\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> params(argv, argv + argc);
  if (params.empty()) params.emplace_back();
  if (params.size() == 2 && (params[1] == "--help" || params[1] == "--version")) {
    if (params[1] == "--help")
      std::fputs(kUsage, stdout);
    else
      std::printf("vendrix %s\n", GetVersionField(3).c_str());
    return 0;
  }
  params[0] = ResolveProgramPath(params[0]);
  for (std::string& p : params) p = ParameterFromSystem(p);
  SetProcessParameters(params);

  // A closed console pipe must become a write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  const std::unique_ptr<Platform> platform = MakePosixPlatform();
  SetPlatform(platform.get());
  const int code = FaceOfThisProcess(kWindowFaceBuilt) == Face::Window ? RunWithWindow(*platform)
                                                                      : RunWithoutWindow();
  SetPlatform(nullptr);
  return code;
}
