// "vendrix --ports": the serial ports of this machine and the COM number
// each one is to the program, so a user can point the program at the right
// one (ui/ports_posix.cpp, ui/ports_win32.cpp).
//
//   ListPorts   the whole command: reads the settings (writes nothing),
//               prints the list, gives the exit code
#pragma once

#include <cstdio>
#include <string>

int ListPorts(const std::string& programPath, std::FILE* out);
