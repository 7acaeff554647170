// vendrix: the program's entry.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/comm.h"
#include "runcontrol/cmdline.h"
#include "ui/console/console_view.h"
#include "ui/entry.h"
#include "ui/face.h"
#include "ui/ports.h"
#include "ui/unit1.h"
#include "ui/window_face.h"

namespace {

constexpr const char* kUsage =
    "usage: vendrix [FILE[,PORT[,SPEED[,TYLKO1POLE]]]]\n"
    "       vendrix [/Pn] [/Bbaud] [FILE]\n"
    "\n"
    "Moves records between this PC and a data collector on a serial port.\n"
    "Started under the name set by DOWNLOAD_Program in maltor.ini (default\n"
    "vendrix.exe; on Linux a trailing .exe is ignored) it receives the\n"
    "collector's records into the data file; under any other name (e.g.\n"
    "vendrix-send) it sends the base file. Without parameters it writes the\n"
    "start-up lines to the log and, with a window, opens it; with parameters\n"
    "the window shows only when an error was reported. VENDRIX_HEADLESS=1\n"
    "keeps it to the console.\n"
    "\n"
    "Settings: maltor.ini beside the program (on Linux, else in\n"
    "~/.config/vendrix/ or /etc/vendrix/); on Linux [Hardware]\n"
    "COMn=/dev/... maps a port number to a device. Exit code: 0 when no\n"
    "error was reported, 1 when one was (the log file names it).\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "  --ports     the serial ports and the COM number each one is\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> params = ParametersOfThisProcess(argc, argv);
  if (params.size() == 2 && (params[1] == "--help" || params[1] == "--version")) {
    if (params[1] == "--help")
      std::fputs(kUsage, stdout);
    else
      std::printf("vendrix %s\n", GetVersionField(3).c_str());
    return 0;
  }
  if (params.size() == 2 && params[1] == "--ports") return ListPorts(params[0], stdout);
  SetProcessParameters(params);
  PrepareConsole();

  const std::unique_ptr<Platform> platform = PlatformForThisProcess();
  SetPlatform(platform.get());
  const int code = FaceOfThisProcess(kWindowFaceBuilt) == Face::Window ? RunWithWindow(*platform)
                                                                      : RunWithoutWindow();
  SetPlatform(nullptr);
  return code;
}
