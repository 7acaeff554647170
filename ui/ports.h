// "vendrix --ports": the serial ports of this machine and the COM number
// each one is to the program, so a user can point the program at the right
// one (ui/ports_posix.cpp, ui/ports_win32.cpp).
//
//   PortsListing   the whole command's text: reads the settings (writes
//                  nothing), lists the ports, in the user's language
#pragma once

#include <string>

#include "ui/language.h"

std::string PortsListing(const std::string& programPath, Language language);
