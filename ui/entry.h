// What the program's start does differently on each system; ui/main.cpp
// is the same everywhere (ui/posix_entry.cpp, ui/win32_entry.cpp).
//
//   ParametersOfThisProcess  parameter 0, the program's own path, and the
//                            arguments 1..n as the program's text
//   UseCallersConsole        the console of whoever started the program,
//                            for a program without one of its own (Windows)
//   PrepareConsole           standard output ready for the status echo
//   PlatformForThisProcess   the link's clock, sleep and ports
//   PrintUtf8                a text of the program's own (the usage) on
//                            standard output, in the console's encoding;
//                            false when it could not be written
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/comm.h"

std::vector<std::string> ParametersOfThisProcess(int argc, char** argv);
void UseCallersConsole();
void PrepareConsole();
std::unique_ptr<Platform> PlatformForThisProcess();
bool PrintUtf8(const std::string& text);
