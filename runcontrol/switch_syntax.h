// Which first parameters starting with "/" are switches on this system.
#pragma once

#include <string_view>

// first starts with "/". Windows: always a switch. POSIX: an absolute path
// (/srv/wms/dane.txt,2) starts with "/" too, and no switch holds a second
// one.
bool SlashSwitchOnThisSystem(std::string_view first);
